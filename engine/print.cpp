// Printing: text files and controls, on the default printer or into a PDF.

#include "engine/testing.h"
#include "engine/ui.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QStringList>

#include <mutex>
#include <string>

namespace {

// The lock guards the PDF target and the three attributes below; configurePrinter, SetPrintTarget
// and the attribute functions take it.
std::mutex g_printLock;
std::string g_pdfTarget;
int g_orientation = VAL_PORTRAIT;
int g_areaHeight = VAL_USE_ENTIRE_PAPER;
int g_areaWidth = VAL_USE_ENTIRE_PAPER;

constexpr int kTabWidth = 8;
constexpr qreal kTextPointSize = 10.0;

// CP1252 code points of the bytes 0x80..0x9F; the rest map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Each byte becomes exactly one character: bytes 0x80..0x9F go through the table and every other
// byte keeps its own code point, so the reserve is exact.
QString fromCp1252(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto b = static_cast<unsigned char>(ch);
        out.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
    }
    return out;
}

// Where printing goes: an explicit output file, the test/user PDF target,
// or the default printer. Returns 0 or UIE_NO_PRINTER.
int configurePrinter(QPrinter &printer, const char *outputFile)
{
    QString pdf;
    // The output chosen first is the caller's file, then the test target, then the TQ7XX_PRINT_PDF
    // variable, and only then the default printer.
    if (outputFile && *outputFile) {
        pdf = QString::fromLocal8Bit(outputFile);
    } else {
        std::lock_guard guard(g_printLock);
        if (!g_pdfTarget.empty())
            pdf = QString::fromStdString(g_pdfTarget);
    }
    if (pdf.isEmpty())
        pdf = qEnvironmentVariable("TQ7XX_PRINT_PDF");

    if (!pdf.isEmpty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
    } else {
        QPrinterInfo info = QPrinterInfo::defaultPrinter();
        // With no PDF output and no default printer, nothing can be printed.
        if (info.isNull())
            return UIE_NO_PRINTER;
        printer.setPrinterName(info.printerName());
    }
    int orientation;
    {
        std::lock_guard guard(g_printLock);
        orientation = g_orientation;
    }
    printer.setPageOrientation(orientation == VAL_LANDSCAPE ? QPageLayout::Landscape
                                                            : QPageLayout::Portrait);
    return 0;
}

// Splits the text into printed rows: line ends with or without CR, tabs expanded, form feeds
// turned into "\f" marker entries, and long lines wrapped at `columns` characters.
QStringList layoutLines(const QString &text, int columns)
{
    QStringList out;
    const QStringList raw = text.split(QLatin1Char('\n'));
    for (int i = 0; i < raw.size(); ++i) {
        QString line = raw[i];
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        // The last split piece after a final line end is not a line.
        if (i == raw.size() - 1 && line.isEmpty())
            break;
        QString expanded;
        for (QChar c : line) {
            if (c == QLatin1Char('\t')) {
                // The pad reaches the next multiple of eight. For example, 3 characters so far
                // gives 5 spaces; exactly 8 gives a full 8.
                int pad = kTabWidth - expanded.size() % kTabWidth;
                expanded.append(QString(pad, QLatin1Char(' ')));
            } else {
                expanded.append(c);
            }
        }
        // A form feed starts a new page; it travels as its own marker line.
        const QStringList parts = expanded.split(QLatin1Char('\f'));
        for (int p = 0; p < parts.size(); ++p) {
            if (p > 0)
                out.append(QStringLiteral("\f"));
            const QString &part = parts[p];
            // An empty line with no form feed still prints as a blank row, but the empty pieces
            // around a form feed add nothing. For example, a line holding only "\f" yields just
            // the marker.
            if (part.isEmpty()) {
                if (parts.size() == 1)
                    out.append(QString());
                continue;
            }
            // For example, 20 characters with 8 columns become rows of 8, 8 and 4.
            for (int pos = 0; pos < part.size(); pos += columns)
                out.append(part.mid(pos, columns));
        }
    }
    return out;
}

}  // namespace

namespace engine::testing {

void SetPrintTarget(const std::string &pdfPath)
{
    std::lock_guard guard(g_printLock);
    // An empty path falls back to the environment variable or the printer.
    g_pdfTarget = pdfPath;
}

}  // namespace engine::testing

int SetPrintAttribute(int attribute, int value)
{
    std::lock_guard guard(g_printLock);
    switch (attribute) {
    case ATTR_ORIENTATION:
        if (value != VAL_PORTRAIT && value != VAL_LANDSCAPE)
            return UIE_BAD_VALUE;
        g_orientation = value;
        return 0;
    case ATTR_PRINT_AREA_HEIGHT:
    case ATTR_PRINT_AREA_WIDTH:
        // Any positive value, or one of the two special values, is accepted.
        if (value <= 0 && value != VAL_USE_ENTIRE_PAPER && value != VAL_INTEGRAL_SCALE)
            return UIE_BAD_VALUE;
        (attribute == ATTR_PRINT_AREA_HEIGHT ? g_areaHeight : g_areaWidth) = value;
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int GetPrintAttribute(int attribute, int *value)
{
    if (!value)
        return UIE_BAD_VALUE;
    std::lock_guard guard(g_printLock);
    switch (attribute) {
    case ATTR_ORIENTATION:
        *value = g_orientation;
        return 0;
    case ATTR_PRINT_AREA_HEIGHT:
        *value = g_areaHeight;
        return 0;
    case ATTR_PRINT_AREA_WIDTH:
        *value = g_areaWidth;
        return 0;
    case ATTR_PRINT_TO_PDF:
        *value = !g_pdfTarget.empty() || !qEnvironmentVariableIsEmpty("TQ7XX_PRINT_PDF");
        return 0;
    default:
        return UIE_BAD_ATTRIBUTE;
    }
}

int PrintTextFile(const char *fileName, const char *outputFile)
{
    if (!QGuiApplication::instance())
        return UIE_NOT_INITIALIZED;
    if (!fileName || !*fileName)
        return UIE_BAD_FILE;
    QFile file(QString::fromLocal8Bit(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return UIE_BAD_FILE;
    const QByteArray bytes = file.readAll();
    // A read error after a successful open also counts as a bad file.
    if (file.error() != QFileDevice::NoError)
        return UIE_BAD_FILE;
    file.close();

    QPrinter printer(QPrinter::HighResolution);
    if (int rc = configurePrinter(printer, outputFile); rc < 0)
        return rc;
    printer.setDocName(QString::fromLocal8Bit(fileName));

    QPainter painter;
    if (!painter.begin(&printer))
        return UIE_PRINT_FAILED;

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(kTextPointSize);
    painter.setFont(font);
    const QFontMetricsF metrics(painter.font(), painter.device());

    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    // Columns come from the width of 'M' in a fixed-pitch font; both columns and rows are at least
    // 1, so a tiny page cannot loop.
    const int columns = qMax(1, static_cast<int>(page.width() / advance));
    const qreal lineHeight = metrics.lineSpacing();
    const int rows = qMax(1, static_cast<int>(page.height() / lineHeight));

    const QStringList lines = layoutLines(fromCp1252(bytes), columns);
    int row = 0;
    for (const QString &line : lines) {
        // A new page starts on a form feed marker or when the page is full; the marker itself
        // takes no row.
        if (line == QStringLiteral("\f") || row == rows) {
            if (!printer.newPage()) {
                painter.end();
                return UIE_PRINT_FAILED;
            }
            row = 0;
            if (line == QStringLiteral("\f"))
                continue;
        }
        // The baseline sits one ascent below the row's top, so the first row starts at the top of
        // the printable area.
        painter.drawText(QPointF(0, row * lineHeight + metrics.ascent()), line);
        ++row;
    }
    // Both the painter's end and the printer's state are checked, because a failure can show in
    // either.
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return UIE_PRINT_FAILED;
    return 0;
}
