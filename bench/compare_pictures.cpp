// Compares two folders of PNG pictures (page_pictures' before and after) pixel for pixel: prints one
// line per picture (identical, the count of differing pixels and their bounding box, or missing) and
// exits with 1 when any differs or is missing on either side.
//   compare_pictures <before folder> <after folder>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QSet>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: compare_pictures <before folder> <after folder>\n");
        return 2;
    }
    const QDir before(QString::fromLocal8Bit(argv[1]));
    const QDir after(QString::fromLocal8Bit(argv[2]));
    QSet<QString> names;
    for (const QDir &dir : {before, after})
        for (const QString &name : dir.entryList({QStringLiteral("*.png")}, QDir::Files))
            names.insert(name);
    QStringList sorted = names.values();
    sorted.sort();

    int differing = 0;
    for (const QString &name : sorted) {
        const QByteArray shown = name.toLocal8Bit();
        if (!before.exists(name) || !after.exists(name)) {
            std::printf("%-40s missing %s\n", shown.constData(), before.exists(name) ? "after" : "before");
            ++differing;
            continue;
        }
        const QImage a = QImage(before.filePath(name)).convertToFormat(QImage::Format_ARGB32);
        const QImage b = QImage(after.filePath(name)).convertToFormat(QImage::Format_ARGB32);
        if (a.isNull() || b.isNull() || a.size() != b.size()) {
            std::printf("%-40s different size (%dx%d, %dx%d)\n", shown.constData(), a.width(), a.height(), b.width(),
                        b.height());
            ++differing;
            continue;
        }
        long pixels = 0;
        QRect box;
        for (int y = 0; y < a.height(); ++y) {
            const auto *rowA = reinterpret_cast<const QRgb *>(a.constScanLine(y));
            const auto *rowB = reinterpret_cast<const QRgb *>(b.constScanLine(y));
            for (int x = 0; x < a.width(); ++x)
                if (rowA[x] != rowB[x]) {
                    ++pixels;
                    box |= QRect(x, y, 1, 1);
                }
        }
        if (pixels == 0) {
            std::printf("%-40s identical (%dx%d)\n", shown.constData(), a.width(), a.height());
            continue;
        }
        std::printf("%-40s %ld pixels differ, within %dx%d at %d,%d\n", shown.constData(), pixels, box.width(),
                    box.height(), box.x(), box.y());
        ++differing;
    }
    std::printf("%d of %lld pictures differ or are missing\n", differing, static_cast<long long>(sorted.size()));
    return differing == 0 ? 0 : 1;
}
