#include "conversion/decoder/spare_decoders.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace conversion::decoder {

namespace {

class SpareDecoders {
public:
    // Never destroyed: its thread and its decoders end with the process.
    static SpareDecoders& instance()
    {
        static auto* spares = new SpareDecoders;
        return *spares;
    }

    void start(const DecoderSettings& settings, std::size_t count)
    {
        {
            const std::lock_guard lock(mutex_);
            std::erase_if(waiting_, [&](const Spare& spare) { return spare.settings != settings; });
            to_start_ = count > waiting_.size() ? count - waiting_.size() : 0;
            settings_ = settings;
            if (!launcher_started_) {
                // A decoder ends when the thread that started it does
                // (PR_SET_PDEATHSIG), so they are all started from this one.
                std::thread([this] { launch(); }).detach();
                launcher_started_ = true;
            }
        }
        wanted_changed_.notify_one();
    }

    std::unique_ptr<DecoderProcess> take(const DecoderSettings& settings)
    {
        std::unique_lock lock(mutex_);
        // One on its way is as good as waiting: starting another beside it
        // would only take longer.
        spares_changed_.wait(lock, [&] { return !waiting_.empty() || !on_the_way() || settings_ != settings; });
        while (!waiting_.empty()) {
            Spare spare = std::move(waiting_.back());
            waiting_.pop_back();
            if (spare.settings == settings && spare.process->running())
                return std::move(spare.process);
        }
        return nullptr;
    }

    std::size_t waiting()
    {
        const std::lock_guard lock(mutex_);
        return waiting_.size();
    }

private:
    struct Spare {
        DecoderSettings settings;
        std::unique_ptr<DecoderProcess> process;
    };

    SpareDecoders() = default;

    // Whether the launcher is starting a decoder, or is about to. Under mutex_.
    bool on_the_way() const { return starting_ || to_start_ > 0; }

    void launch()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            wanted_changed_.wait(lock, [&] { return to_start_ > 0; });
            --to_start_;
            starting_ = true;
            const DecoderSettings settings = settings_;
            lock.unlock();
            std::unique_ptr<DecoderProcess> process;
            try {
                process = std::make_unique<DecoderProcess>(settings);
            } catch (...) {
                // No spare then; the photo's own start will say why.
            }
            lock.lock();
            starting_ = false;
            if (process && settings == settings_)
                waiting_.push_back({settings, std::move(process)});
            else if (!process)
                to_start_ = 0;
            spares_changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wanted_changed_;
    std::condition_variable spares_changed_;
    // The settings of the spares wanted, and how many are still to start.
    DecoderSettings settings_;
    std::size_t to_start_ = 0;
    std::vector<Spare> waiting_;
    bool starting_ = false;
    bool launcher_started_ = false;
};

}  // namespace

void start_spare_decoders(const DecoderSettings& settings, std::size_t count)
{
    SpareDecoders::instance().start(settings, count);
}

void start_spare_decoders(std::size_t count)
{
    start_spare_decoders(program_decoder_settings(), count);
}

std::unique_ptr<DecoderProcess> take_spare_decoder(const DecoderSettings& settings)
{
    return SpareDecoders::instance().take(settings);
}

std::size_t spare_decoders_waiting()
{
    return SpareDecoders::instance().waiting();
}

}  // namespace conversion::decoder
