// Printing: text files and controls, on the default printer or into a PDF.
// With no file named, the user may be asked: a preview of the pages whose
// Print button opens Qt's print dialog (the printers and "Print to File
// (PDF)"). The test responder answers in its place when one is set.

#include "core/cp1252.h"
#include "ui/stripchart/stripchart.h"
#include "testing/testing.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"
#include "ui/keyboardhandback.h"
#include "files/userfile.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <QStringList>

#include <cstring>
#include <functional>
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
std::string g_title;

constexpr int kTabWidth = 8;
constexpr qreal kTextPointSize = 10.0;
constexpr qreal kTitlePointSize = 12.0;

// Paints a whole job on a printer; returns 0 or a negative code.
using PaintJob = std::function<int(QPrinter &)>;

// The PDF file that printing goes to without asking: the caller's output
// file, else the PDF target, else TQ7XX_PRINT_PDF. Empty: none is named.
QString namedPdf(const char *outputFile)
{
    if (outputFile && *outputFile)
        return QString::fromLocal8Bit(outputFile);
    {
        std::lock_guard guard(g_printLock);
        if (!g_pdfTarget.empty())
            return QString::fromLocal8Bit(g_pdfTarget.c_str());
    }
    return qEnvironmentVariable("TQ7XX_PRINT_PDF");
}

void setPdf(QPrinter &printer, const QString &file)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(file);
}

void applyOrientation(QPrinter &printer)
{
    int orientation;
    {
        std::lock_guard guard(g_printLock);
        orientation = g_orientation;
    }
    printer.setPageOrientation(orientation == VAL_LANDSCAPE ? QPageLayout::Landscape
                                                            : QPageLayout::Portrait);
}

int noPrinter()
{
    return engine::detail::fail(UIE_NO_PRINTER,
                                QStringLiteral("no printer is set up; print to a PDF file instead"));
}

// Shows the preview; its Print button opens the print dialog, and the job is
// painted once more on what the user chose there. Closing either dialog
// cancels.
int previewAndPrint(QPrinter &printer, QWidget *parent, const PaintJob &paint)
{
    QPrintPreviewDialog preview(&printer, parent);
    preview.setWindowTitle(QPrintPreviewDialog::tr("Print Preview") + QStringLiteral(" - ")
                           + printer.docName());
    int status = UIE_PRINT_CANCELLED;
    QObject::connect(&preview, &QPrintPreviewDialog::paintRequested,
                     [&](QPrinter *target) { status = paint(*target); });
    // A busy panel may be the top popup: the preview and the print dialog it
    // opens must still take input.
    engine::detail::pushModal(&preview);
    engine::detail::followActiveWindows();
    const int answer = preview.exec();
    engine::detail::removeModal(&preview);
    engine::detail::handBackKeyboard(&preview, true);
    return answer == QDialog::Accepted ? status : UIE_PRINT_CANCELLED;
}

// Prints a job: straight into a named PDF; on the default printer when
// `ask` is false and there is one; otherwise after asking the user.
int runJob(QPrinter &printer, const char *outputFile, bool ask, QWidget *parent,
           const PaintJob &paint)
{
    // The orientation goes on last: choosing a printer may bring its own
    // page layout.
    auto print = [&] {
        applyOrientation(printer);
        return paint(printer);
    };
    if (const QString pdf = namedPdf(outputFile); !pdf.isEmpty()) {
        setPdf(printer, pdf);
        return print();
    }
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (!defaultPrinter.isNull())
        printer.setPrinterName(defaultPrinter.printerName());
    if (!ask && !defaultPrinter.isNull())
        return print();

    engine::testing::PopupRequest request;
    request.kind = engine::testing::PopupKind::Print;
    request.title = engine::toCp1252String(printer.docName());
    request.buttons = {"Print", "Cancel"};
    engine::testing::PopupAnswer answer;
    if (engine::detail::answerPopup(request, &answer)) {
        if (answer.button != 1)
            return UIE_PRINT_CANCELLED;
        if (!answer.path.empty())
            setPdf(printer, QString::fromLocal8Bit(answer.path.c_str()));
        else if (defaultPrinter.isNull())
            return noPrinter();
        return print();
    }
    if (defaultPrinter.isNull())
        printer.setOutputFormat(QPrinter::PdfFormat);  // the dialog offers its file
    applyOrientation(printer);
    return previewAndPrint(printer, parent, paint);
}

QWidget *dialogParent()
{
    if (QWidget *top = engine::detail::topModal())
        return top;
    return QApplication::activeWindow();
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

int printText(QPrinter &printer, const QString &content)
{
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

    const QStringList lines = layoutLines(content, columns);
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

int SetPrintAttribute(int attribute, const char *text)
{
    if (attribute != ATTR_PRINT_TITLE)
        return UIE_BAD_ATTRIBUTE;
    std::lock_guard guard(g_printLock);
    g_title = text ? text : "";
    return 0;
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
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return UIE_NOT_INITIALIZED;
    if (!fileName || !*fileName)
        return engine::detail::fail(UIE_BAD_FILE, QStringLiteral("no file name"));
    std::string text;
    if (int err = userfile::ReadRegular(fileName, text, kMaxPrintedFile); err != 0)
        return engine::detail::fail(UIE_BAD_FILE, QString::fromLocal8Bit(std::strerror(err)));
    const QString content = engine::fromCp1252(QByteArray::fromStdString(text));

    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QFileInfo(QString::fromLocal8Bit(fileName)).fileName());
    return runJob(printer, outputFile, false, dialogParent(),
                  [&content](QPrinter &target) { return printText(target, content); });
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

// Draws the title line at the top of the page; returns the height it took,
// a gap below it included (0 without a title).
int paintTitle(QPainter &painter, const QRect &page, const QString &title)
{
    if (title.isEmpty())
        return 0;
    QFont font = QApplication::font();
    font.setPointSizeF(kTitlePointSize);
    font.setBold(true);
    painter.save();
    painter.setFont(font);
    painter.setPen(Qt::black);
    const QFontMetricsF metrics(font, painter.device());
    const QString shown = metrics.elidedText(title, Qt::ElideRight, page.width());
    painter.drawText(QPointF(page.left(), page.top() + metrics.ascent()), shown);
    painter.restore();
    return qCeil(metrics.height() * 1.5);
}

int paintWidget(QPrinter &printer, QWidget *widget, int scaling, const QString &title)
{
    int areaWidth, areaHeight;
    {
        std::lock_guard guard(g_printLock);
        areaWidth = g_areaWidth;
        areaHeight = g_areaHeight;
    }

    QPainter painter;
    if (!painter.begin(&printer))
        return printFailure(printer);
    QRect page = printer.pageRect(QPrinter::DevicePixel).toRect();
    page.moveTopLeft(QPoint(0, 0));
    const int titleHeight = paintTitle(painter, page, title);
    page.setTop(page.top() + titleHeight);

    const QSize source = widget->size().expandedTo(QSize(1, 1));
    QSize area(areaSide(areaWidth, page.width(), printer.resolution()),
               areaSide(areaHeight, page.height(), printer.resolution()));
    auto *chart = qobject_cast<StripChart *>(widget);
    if (areaWidth == VAL_INTEGRAL_SCALE || areaHeight == VAL_INTEGRAL_SCALE) {
        // The largest whole multiple of the control's screen size that fits.
        const qreal dpiScale = printer.resolution() / 96.0;
        const int factor = qMax(1, static_cast<int>(qMin(page.width() / (source.width() * dpiScale),
                                                         page.height() / (source.height() * dpiScale))));
        area = (QSizeF(source) * dpiScale * factor).toSize().boundedTo(page.size());
    } else if (scaling == VAL_SCALE_TO_FIT && !chart) {
        // A chart is laid out afresh for the area it gets, so it takes the
        // whole of it; anything else is an image of the screen and keeps its
        // proportions.
        area = source.scaled(area, Qt::KeepAspectRatio);
    }
    const QRect target(page.topLeft(), area);

    if (chart) {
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

int printWidget(QWidget *widget, const char *fileName, int scaling, int confirmDialog)
{
    QString title;
    {
        std::lock_guard guard(g_printLock);
        title = engine::fromCp1252(QByteArray::fromStdString(g_title));
    }
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(widget->window()->windowTitle());
    // The preview runs the event loop: the control may go away meanwhile.
    const QPointer<QWidget> held(widget);
    return runJob(printer, fileName, confirmDialog != 0, widget->window(),
                  [&](QPrinter &target) {
                      return held ? paintWidget(target, held, scaling, title) : UIE_BAD_CONTROL;
                  });
}

}  // namespace

namespace engine::detail {

// A widget of the engine's own windows (a review's chart) printed with its
// own title line rather than the program's print title.
int printWidgetTitled(QWidget *widget, const QString &title)
{
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    const QPointer<QWidget> held(widget);
    return runJob(printer, nullptr, true, widget->window(), [&](QPrinter &target) {
        return held ? paintWidget(target, held, VAL_SCALE_TO_FIT, title) : UIE_BAD_CONTROL;
    });
}

}  // namespace engine::detail

int PrintCtrl(int panel, int control, const char *fileName, int scaling, int confirmDialog)
{
    return engine::detail::askOnGui([=, fileName = engine::detail::HeldString(fileName)]() -> int {
        QWidget *widget = engineControlWidget(panel, control);
        if (!widget)
            return engine::detail::findPanel(panel) ? UIE_BAD_CONTROL : UIE_BAD_HANDLE;
        return printWidget(widget, fileName, scaling, confirmDialog);
    });
}
