// Printing: text files and controls, on the default printer or into a PDF.

#include "core/cp1252.h"
#include "ui/stripchart/stripchart.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"
#include "files/userfile.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QStringList>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Far more pages than anyone prints; a larger file is refused, not read.
constexpr size_t kMaxPrintedFile = 64u << 20;

std::mutex g_printLock;
std::string g_pdfTarget;
int g_orientation = VAL_PORTRAIT;
int g_areaHeight = VAL_USE_ENTIRE_PAPER;
int g_areaWidth = VAL_USE_ENTIRE_PAPER;

constexpr int kTabWidth = 8;
constexpr qreal kTextPointSize = 10.0;

// Where printing goes: an explicit output file, the test/user PDF target,
// or the default printer. Returns 0 or UIE_NO_PRINTER.
int configurePrinter(QPrinter &printer, const char *outputFile)
{
    QString pdf;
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
        if (info.isNull())
            return engine::detail::fail(
                UIE_NO_PRINTER, QStringLiteral("Set TQ7XX_PRINT_PDF to a file name to print to PDF."));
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

int printFailure(const QPrinter &printer)
{
    return engine::detail::fail(
        UIE_PRINT_FAILED, printer.outputFormat() == QPrinter::PdfFormat
                              ? QStringLiteral("cannot write %1").arg(printer.outputFileName())
                              : QStringLiteral("printer %1 refused the job").arg(printer.printerName()));
}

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
            if (part.isEmpty()) {
                if (parts.size() == 1)
                    out.append(QString());
                continue;
            }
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
        return engine::detail::fail(UIE_BAD_FILE, QStringLiteral("no file name"));
    std::string text;
    if (int err = userfile::ReadRegular(fileName, text, kMaxPrintedFile); err != 0)
        return engine::detail::fail(UIE_BAD_FILE, QString::fromLocal8Bit(std::strerror(err)));
    const QByteArray bytes = QByteArray::fromStdString(text);

    QPrinter printer(QPrinter::HighResolution);
    if (int rc = configurePrinter(printer, outputFile); rc < 0)
        return rc;
    printer.setDocName(QString::fromLocal8Bit(fileName));

    QPainter painter;
    if (!painter.begin(&printer))
        return printFailure(printer);

    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPointSizeF(kTextPointSize);
    painter.setFont(font);
    const QFontMetricsF metrics(painter.font(), painter.device());

    const QRectF page = printer.pageRect(QPrinter::DevicePixel);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('M'));
    const int columns = qMax(1, static_cast<int>(page.width() / advance));
    const qreal lineHeight = metrics.lineSpacing();
    const int rows = qMax(1, static_cast<int>(page.height() / lineHeight));

    const QStringList lines = layoutLines(engine::fromCp1252(bytes), columns);
    int row = 0;
    for (const QString &line : lines) {
        if (line == QStringLiteral("\f") || row == rows) {
            if (!printer.newPage()) {
                painter.end();
                return printFailure(printer);
            }
            row = 0;
            if (line == QStringLiteral("\f"))
                continue;
        }
        painter.drawText(QPointF(0, row * lineHeight + metrics.ascent()), line);
        ++row;
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return printFailure(printer);
    return 0;
}

namespace {

// One side of the print area in device pixels: the whole printable page, or
// the size asked for in tenths of a millimetre (never more than the page).
int areaSide(int attribute, int pageSide, int dpi)
{
    if (attribute <= 0)
        return pageSide;
    return qMin(pageSide, qRound(attribute / 10.0 / 25.4 * dpi));
}

int printWidget(QWidget *widget, const char *fileName, int scaling, int confirmDialog)
{
    QPrinter printer(QPrinter::HighResolution);
    if (int rc = configurePrinter(printer, fileName); rc < 0)
        return rc;
    if (confirmDialog && printer.outputFormat() == QPrinter::NativeFormat) {
        QPrintDialog dialog(&printer, widget->window());
        if (dialog.exec() != QDialog::Accepted)
            return UIE_PRINT_CANCELLED;
    }
    int areaWidth, areaHeight;
    {
        std::lock_guard guard(g_printLock);
        areaWidth = g_areaWidth;
        areaHeight = g_areaHeight;
    }

    QPainter painter;
    if (!painter.begin(&printer))
        return printFailure(printer);
    const QRect page = printer.pageRect(QPrinter::DevicePixel).toRect().translated(
        -printer.pageRect(QPrinter::DevicePixel).toRect().topLeft());
    const QSize source = widget->size().expandedTo(QSize(1, 1));
    QSize area(areaSide(areaWidth, page.width(), printer.resolution()),
               areaSide(areaHeight, page.height(), printer.resolution()));
    if (areaWidth == VAL_INTEGRAL_SCALE || areaHeight == VAL_INTEGRAL_SCALE) {
        // The largest whole multiple of the control's screen size that fits.
        const qreal dpiScale = printer.resolution() / 96.0;
        const int factor = qMax(1, static_cast<int>(qMin(page.width() / (source.width() * dpiScale),
                                                         page.height() / (source.height() * dpiScale))));
        area = (QSizeF(source) * dpiScale * factor).toSize().boundedTo(page.size());
    } else if (scaling == VAL_SCALE_TO_FIT) {
        area = source.scaled(area, Qt::KeepAspectRatio);
    }
    const QRect target(page.topLeft(), area);

    if (auto *chart = qobject_cast<StripChart *>(widget)) {
        chart->renderOnPaper(&painter, target);
    } else {
        painter.save();
        painter.translate(target.topLeft());
        painter.scale(qreal(target.width()) / source.width(), qreal(target.height()) / source.height());
        widget->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
        painter.restore();
    }
    if (!painter.end() || printer.printerState() == QPrinter::Error)
        return printFailure(printer);
    return 0;
}

}  // namespace

int PrintCtrl(int panel, int control, const char *fileName, int scaling, int confirmDialog)
{
    return engine::detail::askOnGui([=, fileName = engine::detail::HeldString(fileName)]() -> int {
        QWidget *widget = engineControlWidget(panel, control);
        if (!widget)
            return engine::detail::findPanel(panel) ? UIE_BAD_CONTROL : UIE_BAD_HANDLE;
        return printWidget(widget, fileName, scaling, confirmDialog);
    });
}
