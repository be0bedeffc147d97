// What the real-window test needs of another program's X11 window and that
// the standard X tools cannot do without a window manager:
//   x11_window_tool shot WINDOW OUTPUT.png   saves what the window shows
//   x11_window_tool close WINDOW             asks it to close, as a window
//                                            manager's close button does
// WINDOW is the X window id, decimal or 0x hexadecimal; DISPLAY names the
// server. Exits 0 on success; otherwise says why and exits 1 (2 for usage).

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include <QImage>
#include <QString>

#include <xcb/xcb.h>

namespace {

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

int fail(const std::string& message)
{
    std::fprintf(stderr, "x11_window_tool: %s\n", message.c_str());
    return 1;
}

xcb_atom_t atom(xcb_connection_t* x, const char* name)
{
    const Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The window's content as the server holds it. Without a compositor that is
// what the screen shows, which is what we want to see.
int save_screenshot(xcb_connection_t* x, xcb_window_t window, const char* output)
{
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(x, xcb_get_geometry(x, window), nullptr));
    if (!geometry) {
        return fail("no window " + std::to_string(window));
    }
    if (geometry->depth != 24 && geometry->depth != 32) {
        return fail("the window's depth is " + std::to_string(geometry->depth) + ", expected 24 or 32");
    }
    // Read below as 32-bit pixels in this machine's byte order.
    const xcb_setup_t* setup = xcb_get_setup(x);
    const bool server_order =
        (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) == (std::endian::native == std::endian::little);
    int bits_per_pixel = 0;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format)) {
        if (format.data->depth == geometry->depth) {
            bits_per_pixel = format.data->bits_per_pixel;
        }
    }
    if (!server_order || bits_per_pixel != 32) {
        return fail("the server's pixels are not 32-bit words in this machine's byte order");
    }
    xcb_generic_error_t* error = nullptr;
    const Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        x, xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width, geometry->height, ~0u), &error));
    if (!image) {
        const int code = error ? error->error_code : 0;
        std::free(error);
        return fail("cannot read the window's pixels (X error " + std::to_string(code) + ")");
    }
    // 32-bit words 0x??RRGGBB: QImage's RGB32 but for the top byte.
    const int width = geometry->width;
    const int height = geometry->height;
    const int length = xcb_get_image_data_length(image.get());
    if (length < width * height * 4) {
        return fail("the server sent " + std::to_string(length) + " bytes for a " + std::to_string(width) + "x" +
                    std::to_string(height) + " window");
    }
    const QImage view(xcb_get_image_data(image.get()), width, height, width * 4, QImage::Format_RGB32);
    QImage picture = view.copy();
    for (int row = 0; row < height; ++row) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(row));
        for (int column = 0; column < width; ++column) {
            line[column] |= 0xff000000u;  // the padding byte is no alpha
        }
    }
    if (!picture.save(QString::fromLocal8Bit(output), "PNG")) {
        return fail(std::string("cannot write ") + output);
    }
    std::set<QRgb> colours;
    for (int row = 0; row < height && colours.size() < 1000; ++row) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(row));
        colours.insert(line, line + width);
    }
    std::printf("%dx%d, %s%zu colours\n", width, height, colours.size() >= 1000 ? "at least " : "", colours.size());
    return 0;
}

// WM_DELETE_WINDOW, which a window manager sends when the user closes a
// window; only a window that lists it in WM_PROTOCOLS understands it.
int close_window(xcb_connection_t* x, xcb_window_t window)
{
    const xcb_atom_t protocols = atom(x, "WM_PROTOCOLS");
    const xcb_atom_t delete_window = atom(x, "WM_DELETE_WINDOW");
    const Reply<xcb_get_property_reply_t> listed(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, protocols, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!listed) {
        return fail("no window " + std::to_string(window));
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(listed.get()));
    const int count = xcb_get_property_value_length(listed.get()) / static_cast<int>(sizeof(xcb_atom_t));
    if (std::find(atoms, atoms + count, delete_window) == atoms + count) {
        return fail("the window does not take WM_DELETE_WINDOW");
    }

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = protocols;
    message.data.data32[0] = delete_window;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // Checked, so that the server has dealt with the message before this
    // connection closes: sent and flushed unchecked, the message was now and
    // then never delivered when the tool exited at once.
    xcb_generic_error_t* error = xcb_request_check(
        x, xcb_send_event_checked(x, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message)));
    if (error) {
        const int code = error->error_code;
        std::free(error);
        return fail("the X server refused the message (X error " + std::to_string(code) + ")");
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const bool is_shot = argc == 4 && std::strcmp(argv[1], "shot") == 0;
    const bool is_close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    if (!is_shot && !is_close) {
        std::fprintf(stderr, "usage: x11_window_tool shot WINDOW OUTPUT.png | close WINDOW\n");
        return 2;
    }
    char* end = nullptr;
    const unsigned long window = std::strtoul(argv[2], &end, 0);
    if (*argv[2] == '\0' || *end != '\0' || window == 0 || window > 0xffffffffu) {
        std::fprintf(stderr, "x11_window_tool: %s is no window id\n", argv[2]);
        return 2;
    }
    const std::unique_ptr<xcb_connection_t, ConnectionDeleter> x(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(x.get())) {
        return fail("cannot connect to the X server on DISPLAY");
    }
    const auto id = static_cast<xcb_window_t>(window);
    return is_shot ? save_screenshot(x.get(), id, argv[3]) : close_window(x.get(), id);
}
