// A loaded PNL_HISTORY in a fresh working directory (where "hist.dat" lives),
// a fixed clock and a popup responder that records what was asked.
#pragma once

#include "testing/testing.h"
#include "engine/ui.h"
#include "histbuf/histbuf.h"
#include "histbuf/histbuf_internal.h"
#include "history_uir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace histtest {

namespace fs = std::filesystem;

class HistFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before the move into the temporary directory so TearDown can step back out of it
        // before removing it.
        m_oldCwd = fs::current_path();
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // and dir is read from it only after the call.
        char tmpl[] = "/tmp/tq7xx-hist-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::current_path(dir);
        engine::testing::SetFixedClock(2026, 3, 7, 9, 5, 0);
        engine::testing::SetClockFailure(false);
        // Every request is recorded in popups and message popups also reach onMessage; answers
        // queued by answerNext are handed out first in, first out, and once the queue is empty a
        // default-constructed answer is returned.
        engine::testing::SetPopupResponder([this](const engine::testing::PopupRequest &r) {
            popups.push_back(r);
            if (r.kind == engine::testing::PopupKind::Message)
                onMessage(r);
            engine::testing::PopupAnswer a;
            if (!answers.empty()) {
                a = answers.front();
                answers.pop_front();
            }
            return a;
        });
        // The panel is loaded first so that the log's internal state reset below is what each test
        // starts from, whatever loading left behind.
        loadPanel();
        histbuf_testing::histCount() = 0;
        histbuf_testing::histSaveOnClose() = 1;
        histbuf_testing::BLINK_REG() = 0;
        histbuf_testing::histSearchText()[0] = '\0';
        histbuf_testing::histSearchPos() = 0;
    }

    void TearDown() override
    {
        // CloseHistory sets historyHandle to 0, so a test that already closed the log does not
        // have its panel discarded a second time.
        if (historyHandle > 0)
            DiscardPanel(historyHandle);
        historyHandle = 0;
        engine::testing::ClearPopupResponder();
        engine::testing::ClearFixedClock();
        engine::testing::SetClockFailure(false);
        engine::testing::SetPrintTarget("");
        // The old directory is restored before removal so the tree being deleted is not the
        // current one; the error_code overload keeps a failed removal from throwing out of
        // TearDown.
        fs::current_path(m_oldCwd);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void loadPanel()
    {
        historyHandle = LoadPanel(0, "history.uir", PNL_HISTORY);
        ASSERT_GT(historyHandle, 0) << GetUILErrorString(historyHandle);
    }

    // Hook for tests that look at the program's state while a message is up.
    virtual void onMessage(const engine::testing::PopupRequest &) {}

    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        int n = 0;
        GetNumListItems(historyHandle, HISTORY_LIST, &n);
        for (int i = 0; i < n; ++i) {
            int len = 0;
            GetLabelLengthFromIndex(historyHandle, HISTORY_LIST, i, &len);
            // One byte more than the label length leaves room for the terminator the copy writes;
            // the resize to strlen then drops it, so the string holds only the label's characters.
            std::string s(static_cast<size_t>(len) + 1, '\0');
            GetLabelFromIndex(historyHandle, HISTORY_LIST, i, s.data());
            s.resize(std::strlen(s.c_str()));
            out.push_back(s);
        }
        return out;
    }
    int selected() const
    {
        // If GetCtrlIndex writes nothing, -2 comes back, which cannot be mistaken for the -1 of a
        // list with no selection.
        int i = -2;
        GetCtrlIndex(historyHandle, HISTORY_LIST, &i);
        return i;
    }
    int led(int control) const
    {
        // Stays -1 if the value is never written, which no indicator state gives.
        int v = -1;
        GetCtrlVal(historyHandle, control, &v);
        return v;
    }
    void setLeds(int on)
    {
        for (int c : {HISTORY_DONE_LED, HISTORY_INFO_LED, HISTORY_WARN_LED, HISTORY_ERR_LED})
            SetCtrlVal(historyHandle, c, on);
    }
    static std::string slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    static void put(const std::string &path, const std::string &bytes)
    {
        // The temporary stream is flushed and closed at the end of the statement, so the bytes are
        // on disk when put returns.
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void answerNext(int button, const std::string &text = {})
    {
        engine::testing::PopupAnswer a;
        a.button = button;
        a.text = text;
        answers.push_back(a);
    }
    int messagesWithText(const std::string &text) const
    {
        int n = 0;
        for (const auto &p : popups)
            n += p.kind == engine::testing::PopupKind::Message && p.text == text;
        return n;
    }

    fs::path dir;
    std::vector<engine::testing::PopupRequest> popups;
    std::deque<engine::testing::PopupAnswer> answers;

private:
    fs::path m_oldCwd;
};

}  // namespace histtest
