// The standard popups: message, yes/no question, generic message with an
// input field, file selection. All are modal on a nested event loop, or
// answered by the test responder when one is set.

#include "core/cp1252.h"
#include "core/identity.h"
#include "files/localpath.h"
#include "testing/testing.h"
#include "ui/keyboardhandback.h"
#include "engine/ui.h"
#include "ui/ui_internal.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

using namespace engine::detail;
using engine::fromCp1252;
using engine::testing::PopupAnswer;
using engine::testing::PopupKind;
using engine::testing::PopupRequest;

namespace {

// Protects g_responder, so it can be set, cleared and read from different threads.
std::mutex g_responderLock;
// While set, every popup here hands its request to it instead of showing a dialog.
std::function<PopupAnswer(const PopupRequest &)> g_responder;

// A null title or text becomes an empty string in the request.
PopupRequest makeRequest(PopupKind kind, const char *title, const char *text,
                         std::vector<std::string> buttons)
{
    PopupRequest r;
    r.kind = kind;
    r.title = title ? title : "";
    r.text = text ? text : "";
    r.buttons = std::move(buttons);
    return r;
}

// The responder is copied under the lock and called outside it, so one that sets or clears the
// responder, or runs long, doesn't hold the lock meanwhile. Returns false with the answer
// untouched when none is set.
bool respond(const PopupRequest &request, PopupAnswer *answer)
{
    std::function<PopupAnswer(const PopupRequest &)> fn;
    {
        std::lock_guard guard(g_responderLock);
        fn = g_responder;
    }
    if (!fn)
        return false;
    *answer = fn(request);
    return true;
}

// The window icon waits for the first window on screen (its lookup is slow);
// a popup before any window, the first start's settings warning, is that
// window: the icon comes once it has been painted.
class IconAfterFirstPaint : public QObject {
public:
    using QObject::QObject;
    // Acts on the first paint only: it removes itself and queues applyWindowIcon for the next
    // event-loop turn, after the window is painted. Returning false lets painting go on.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, [] { applyWindowIcon(); });
        }
        return false;
    }
};

// Keeps the popup on the input gate's stack while it runs.
int runModal(QDialog &dialog)
{
    // Lives on the stack for the whole exec, which is as long as the dialog can be painted.
    IconAfterFirstPaint icon;
    dialog.installEventFilter(&icon);
    followActiveWindows();
    // Pushed before exec so that topModal names this dialog while it runs; RemovePopup and
    // TopPopupPanel then see a non-panel popup on top.
    pushModal(&dialog);
    const int rc = dialog.exec();
    removeModal(&dialog);
    handBackKeyboard(&dialog, true);
    return rc;
}

// buttons[i] holds button number i + 1, or null when that label is empty. chosen is the 1-based
// button that ended the dialog and stays 0 if none did.
class GenericDialog : public QDialog {
public:
    int enterButton = 0;
    int escapeButton = 0;
    int chosen = 0;
    QPushButton *buttons[3] = {nullptr, nullptr, nullptr};

    void choose(int n)
    {
        chosen = n;
        accept();
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        const int key = e->key();
        // Enter presses the Enter button only if it exists. Escape is consumed even without an
        // Escape button, so QDialog's own Escape, which would reject the dialog, never runs.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && enterButton >= 1
            && enterButton <= 3 && buttons[enterButton - 1]) {
            choose(enterButton);
        } else if (key == Qt::Key_Escape) {
            if (escapeButton >= 1 && escapeButton <= 3 && buttons[escapeButton - 1])
                choose(escapeButton);
        } else {
            QDialog::keyPressEvent(e);
        }
    }

    void closeEvent(QCloseEvent *e) override
    {
        // The close box means Escape; without an Escape button it is refused.
        if (escapeButton >= 1 && escapeButton <= 3 && buttons[escapeButton - 1]) {
            chosen = escapeButton;
            QDialog::closeEvent(e);
        } else {
            e->ignore();
        }
    }
};

// Turns a file spec into a wildcard: empty gives "*", ".txt" gives "*.txt", a spec with '*' is
// kept, "data.csv" gives "*.csv", and a plain "README" gives "*".
QString patternOf(const QString &filter)
{
    if (filter.isEmpty())
        return QStringLiteral("*");
    if (filter.startsWith(QLatin1Char('.')))
        return QLatin1Char('*') + filter;
    if (filter.contains(QLatin1Char('*')))
        return filter;
    const QString suffix = QFileInfo(filter).suffix();
    return suffix.isEmpty() ? QStringLiteral("*") : QStringLiteral("*.") + suffix;
}

}  // namespace

// Lets other popups ask the test responder through the same lock.
bool engine::detail::answerPopup(const PopupRequest &request, PopupAnswer *answer)
{
    return respond(request, answer);
}

void engine::testing::SetPopupResponder(std::function<PopupAnswer(const PopupRequest &)> responder)
{
    std::lock_guard guard(g_responderLock);
    g_responder = std::move(responder);
}

void engine::testing::ClearPopupResponder()
{
    std::lock_guard guard(g_responderLock);
    g_responder = nullptr;
}

// Always returns 0, whether the responder or the dialog answered.
int MessagePopup(const char *title, const char *message)
{
    return askOnGui([=]() -> int {
        PopupAnswer answer;
        if (respond(makeRequest(PopupKind::Message, title, message, {"OK"}), &answer))
            return 0;
        QMessageBox box(QMessageBox::NoIcon, fromCp1252(title), fromCp1252(message), QMessageBox::Ok);
        runModal(box);
        return 0;
    });
}

// Returns 1 only for button 1 (Yes) from the responder or a click on Yes. No, Escape and the close
// box give 0.
int ConfirmPopup(const char *title, const char *message)
{
    return askOnGui([=]() -> int {
        PopupAnswer answer;
        if (respond(makeRequest(PopupKind::Confirm, title, message, {"Yes", "No"}), &answer))
            return answer.button == 1 ? 1 : 0;
        QMessageBox box(QMessageBox::Question, fromCp1252(title), fromCp1252(message),
                        QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::No);
        runModal(box);
        // Escape and the close box count as the No button, so clickedButton is never Yes for them.
        return box.clickedButton() == box.button(QMessageBox::Yes) ? 1 : 0;
    });
}

namespace {

// Input is taken only with the input option, a response buffer and a positive maxLength. store
// writes at most maxLength characters into a buffer of maxLength + 1 bytes.
int showGenericMessagePopup(const char *title, const char *message, const char *button1,
                            const char *button2, const char *button3, char *response,
                            int maxLength, int options, int enterButton, int escapeButton)
{
    const char *labels[3] = {button1, button2, button3};
    const bool withInput = (options & VAL_GENERIC_POPUP_INPUT_STRING) && response && maxLength > 0;
    auto store = [&](const QString &text) {
        if (withInput)
            engine::copyCp1252(text.left(maxLength), response, maxLength + 1);
    };

    PopupRequest request = makeRequest(PopupKind::Generic, title, message, {});
    // Only non-empty labels go into the request; the answer's button is still checked against the
    // three numbered labels.
    for (const char *l : labels)
        if (l && *l)
            request.buttons.emplace_back(l);
    request.maxLength = withInput ? maxLength : 0;
    PopupAnswer answer;
    if (respond(request, &answer)) {
        store(fromCp1252(answer.text.c_str()));
        int b = answer.button;
        // A button outside 1–3 or naming an empty label counts as Escape. Example: button 3 when
        // button3 is empty gives escapeButton.
        if (b < 1 || b > 3 || !labels[b - 1] || !*labels[b - 1])
            b = escapeButton;
        return b;
    }

    GenericDialog dialog;
    dialog.setWindowTitle(fromCp1252(title));
    auto *layout = new QVBoxLayout(&dialog);
    auto *text = new QLabel(fromCp1252(message), &dialog);
    text->setTextFormat(Qt::PlainText);
    layout->addWidget(text);
    QLineEdit *input = nullptr;
    if (withInput) {
        input = new QLineEdit(&dialog);
        // A reader names the field by the question above it.
        text->setBuddy(input);
        input->setAccessibleName(text->text().trimmed().remove(QRegularExpression(QStringLiteral(":$"))));
        input->setMaxLength(maxLength);
        layout->addWidget(input);
    }
    auto *row = new QHBoxLayout;
    row->addStretch();
    for (int i = 0; i < 3; ++i) {
        if (!labels[i] || !*labels[i])
            continue;
        auto *b = new QPushButton(mnemonicToQt(fromCp1252(labels[i])), &dialog);
        // No button becomes default on focus, so Enter always goes through keyPressEvent and the
        // chosen enterButton.
        b->setAutoDefault(false);
        dialog.buttons[i] = b;
        const int n = i + 1;
        // The lambda holds the dialog by reference, which is safe because the dialog outlives exec
        // in this scope.
        QObject::connect(b, &QPushButton::clicked, &dialog, [&dialog, n] { dialog.choose(n); });
        row->addWidget(b);
    }
    row->addStretch();
    layout->addLayout(row);
    dialog.enterButton = enterButton;
    dialog.escapeButton = escapeButton;
    if (input)
        input->setFocus();
    else if (enterButton >= 1 && enterButton <= 3 && dialog.buttons[enterButton - 1])
        dialog.buttons[enterButton - 1]->setFocus();   // the button Enter presses
    runModal(dialog);
    // The typed text is stored however the dialog ended, Escape included.
    if (input)
        store(input->text());
    return dialog.chosen;
}

}  // namespace

// The unnamed int is ignored. The strings are held for the GUI-thread call; response is written
// there.
int GenericMessagePopup(const char *title, const char *message, const char *button1,
                        const char *button2, const char *button3, char *response, int maxLength,
                        int, int options, int enterButton, int escapeButton)
{
    return askOnGui([=, title = HeldString(title), message = HeldString(message),
                     button1 = HeldString(button1), button2 = HeldString(button2),
                     button3 = HeldString(button3)] {
        return showGenericMessagePopup(title, message, button1, button2, button3, response,
                                       maxLength, options, enterButton, escapeButton);
    });
}

namespace {

// A chosen path the caller's buffer cannot hold is not taken as a cancel (the
// caller would go on as if the user had said no): the user is told and asked
// again.
constexpr int kMaxAsks = 100;   // a test's responder that insists is not asked for ever

int showFileSelectPopup(const char *defaultDirectory, const char *fileSpec, const char *suggestedName,
                        const char *title, int buttonLabel, int restrictExtension,
                        int allowMakeDirectory, char *pathName, int pathNameSize)
{
    // Cleared first, so a cancel leaves an empty string for the caller.
    if (pathName && pathNameSize > 0)
        pathName[0] = '\0';
    const QString filter = engine::fromLocalPath(fileSpec);
    const QString pattern = patternOf(filter);
    // ext is the suffix with its dot: ".csv" for "*.csv". A bare "*" gives none, so no extension
    // is forced.
    const QString ext = pattern.startsWith(QLatin1String("*.")) ? pattern.mid(1) : QString();
    QString startName;
    // A suggested name wins; otherwise a spec that is a plain file name, like "data.csv", is
    // offered as the start name.
    if (suggestedName && *suggestedName)
        startName = engine::fromLocalPath(suggestedName);
    else if (!filter.isEmpty() && !filter.contains(QLatin1Char('*')) && !filter.startsWith(QLatin1Char('.')))
        startName = filter;
    QString startDirectory = engine::fromLocalPath(defaultDirectory);

    for (int ask = 0; ask < kMaxAsks; ++ask) {
        QString chosen;
        PopupRequest request = makeRequest(PopupKind::FileSelect, title, "", {});
        request.defaultDirectory = defaultDirectory ? defaultDirectory : "";
        request.fileSpec = fileSpec ? fileSpec : "";
        PopupAnswer answer;
        const bool answered = respond(request, &answer);
        if (answered) {
            chosen = engine::fromLocalPath(answer.path.c_str());
        } else {
            QFileDialog dialog(nullptr, fromCp1252(title), startDirectory,
                               QStringLiteral("%1 (%2)").arg(pattern, pattern));
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            const bool save = buttonLabel == VAL_SAVE_BUTTON;
            dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            // Saving accepts any name, while opening accepts only an existing file.
            dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
            dialog.setOption(QFileDialog::DontConfirmOverwrite);   // the caller decides
            if (!allowMakeDirectory) {
                // Read-only also takes New Folder, rename and delete off the
                // context menu; a new file can still be named and saved.
                dialog.setOption(QFileDialog::ReadOnly);
                if (auto *newFolder = dialog.findChild<QWidget *>(QStringLiteral("newFolderButton")))
                    newFolder->hide();
            }
            if (!startName.isEmpty())
                dialog.selectFile(startName);
            if (runModal(dialog) == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                chosen = dialog.selectedFiles().first();
        }
        // An empty choice, from the responder or the dialog, is a cancel.
        if (chosen.isEmpty())
            return VAL_NO_FILE_SELECTED;
        QFileInfo info(chosen);
        QString path = info.absoluteFilePath();
        // Example: "report" with ext ".csv" becomes "report.csv", while "REPORT.CSV" stays, since
        // the comparison ignores case.
        if (restrictExtension && !ext.isEmpty() && !path.endsWith(ext, Qt::CaseInsensitive))
            path += ext;
        const QByteArray bytes = engine::toLocalPath(path);
        // The file system takes no name (a folder's or the file's) longer
        // than NAME_MAX bytes: 85 CJK letters are already too many.
        qsizetype longestName = 0;
        // Measures each path component in bytes after conversion to the local encoding.
        for (const QByteArray &part : bytes.split('/'))
            longestName = std::max(longestName, part.size());
        // Strictly smaller leaves room for the terminating NUL. Example: with pathNameSize 260, at
        // most 259 bytes fit, and memcpy copies them plus the QByteArray's terminator.
        const bool fits = pathName && bytes.size() < pathNameSize;
        if (fits && longestName <= NAME_MAX) {
            std::memcpy(pathName, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
            // Existence is checked after any extension was added, so "report" that becomes a new
            // "report.csv" is reported as a new file.
            return QFileInfo::exists(path) ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
        }
        const std::string text = !fits
            ? "The name of this file is too long to be used here (" + std::to_string(bytes.size())
                  + " bytes with its folder, at most " + std::to_string(pathNameSize > 0 ? pathNameSize - 1 : 0)
                  + "). Please choose a shorter name or folder."
            : "A name in this path is too long for the file system (" + std::to_string(longestName)
                  + " bytes, at most " + std::to_string(NAME_MAX) + "). Please choose a shorter name.";
        PopupAnswer ignored;
        // The warning goes to the responder as a Message popup when one is set, otherwise to a
        // warning box.
        if (!respond(makeRequest(PopupKind::Message, title, text.c_str(), {"OK"}), &ignored)) {
            QMessageBox box(QMessageBox::Warning, fromCp1252(title), QString::fromLatin1(text.c_str()),
                            QMessageBox::Ok);
            runModal(box);
        }
        // The next ask opens at the rejected file's folder with its name ready to shorten.
        startDirectory = info.absolutePath();
        startName = info.fileName();
    }
    // Reached only after kMaxAsks rejected names; it is reported as a cancel.
    return VAL_NO_FILE_SELECTED;
}

}  // namespace

// Forwards with an empty suggested name and a buffer size of MAX_PATHNAME_LEN.
int FileSelectPopup(const char *defaultDirectory, const char *fileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory,
                    int restrictExtension, int allowCancel, int allowMakeDirectory, char *pathName)
{
    // The file type list, the directory restriction and the cancel switch
    // change nothing in Qt's dialog.
    Q_UNUSED(fileTypeList);
    Q_UNUSED(restrictDirectory);
    Q_UNUSED(allowCancel);
    return FileSelectPopupEx(defaultDirectory, fileSpec, "", title, buttonLabel, restrictExtension,
                             allowMakeDirectory, pathName, MAX_PATHNAME_LEN);
}

int FileSelectPopupEx(const char *defaultDirectory, const char *fileSpec, const char *suggestedName,
                      const char *title, int buttonLabel, int restrictExtension, int allowMakeDirectory,
                      char *pathName, int pathNameSize)
{
    // The strings are held for the GUI-thread call; pathName is filled there.
    return askOnGui([=, defaultDirectory = HeldString(defaultDirectory), fileSpec = HeldString(fileSpec),
                     suggestedName = HeldString(suggestedName), title = HeldString(title)] {
        return showFileSelectPopup(defaultDirectory, fileSpec, suggestedName, title, buttonLabel,
                                   restrictExtension, allowMakeDirectory, pathName, pathNameSize);
    });
}
