// Renders the program's SVG icon into the bitmaps that desktops need, at
// build time:
//   render_icon ICON.svg SIZE=OUTPUT.png... [OUTPUT.ico]
// Each SIZE=OUTPUT.png is one square PNG of SIZE pixels; an OUTPUT.ico is the
// Windows icon, holding the sizes Windows asks for as PNG images (Windows
// reads those since Vista). Exits non-zero, saying why, when anything fails.

#include <cstdio>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

namespace {

// The sizes in the Windows icon: list views, title bars, the task bar and
// Explorer's large views, at 100% to 200% scale.
constexpr int ico_sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

QImage render(QSvgRenderer& svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, QRectF(0, 0, size, size));
    painter.end();
    return image;
}

QByteArray png_of(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return {};
    }
    return bytes;
}

void put16(QByteArray& out, unsigned value)
{
    out.append(static_cast<char>(value & 0xff));
    out.append(static_cast<char>((value >> 8) & 0xff));
}

void put32(QByteArray& out, unsigned value)
{
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// An ICO file: its header, one directory entry per image, then the images.
QByteArray ico_of(const std::vector<std::pair<int, QByteArray>>& images)
{
    QByteArray out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(images.size()));
    unsigned offset = 6 + 16 * static_cast<unsigned>(images.size());
    for (const auto& [size, png] : images) {
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // 0 stands for 256
        out.append(static_cast<char>(size >= 256 ? 0 : size));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        put16(out, 1);     // colour planes
        put16(out, 32);    // bits per pixel
        put32(out, static_cast<unsigned>(png.size()));
        put32(out, offset);
        offset += static_cast<unsigned>(png.size());
    }
    for (const auto& image : images) {
        out.append(image.second);
    }
    return out;
}

// Writes `bytes` to `path`, making its folder first when it is missing.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFileInfo(path).dir().mkpath(QStringLiteral("."));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "render_icon: cannot write %s: %s\n", qPrintable(path), qPrintable(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_icon ICON.svg SIZE=OUTPUT.png... [OUTPUT.ico]\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "render_icon: %s is no SVG image that Qt can draw\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        QString path;
        QByteArray bytes;
        if (argument.endsWith(QLatin1String(".ico"))) {
            path = argument;
            std::vector<std::pair<int, QByteArray>> images;
            for (const int size : ico_sizes) {
                images.emplace_back(size, png_of(render(svg, size)));
                if (images.back().second.isEmpty()) {
                    std::fprintf(stderr, "render_icon: cannot encode the %d pixel image\n", size);
                    return 1;
                }
            }
            bytes = ico_of(images);
        } else {
            const qsizetype equals = argument.indexOf(QLatin1Char('='));
            bool is_number = false;
            const int size = argument.left(equals).toInt(&is_number);
            if (equals < 0 || !is_number || size < 1 || size > 1024) {
                std::fprintf(stderr, "render_icon: expected SIZE=OUTPUT.png or OUTPUT.ico, not %s\n", argv[i]);
                return 2;
            }
            path = argument.mid(equals + 1);
            bytes = png_of(render(svg, size));
            if (bytes.isEmpty()) {
                std::fprintf(stderr, "render_icon: cannot encode the %d pixel image\n", size);
                return 1;
            }
        }
        if (!write_file(path, bytes)) {
            return 1;
        }
    }
    return 0;
}
