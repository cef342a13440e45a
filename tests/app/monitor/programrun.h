// The program on its panels running against tq7xx-sim on one port: the
// fixture the run tests of this folder share. Each test starts with no unit,
// the chart's timer running, both alarms on, run files at their defaults in
// an empty runs folder, and no popups or event-log lines; the tear-down stops
// a run left going and puts the unit, the port and the alarms back.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "support/sim.h"

namespace testsupport {

// The longest a test waits for a row, a message or a state.
constexpr int kLong = 20000;

// The lines of a run file, split at commas (its fields are never quoted).
std::vector<QStringList> CsvRows(const std::string &path);

class ProgramRun : public ::testing::Test {
protected:
    explicit ProgramRun(int port) : m_port(port) {}
    void SetUp() override;
    void TearDown() override;

    // tq7xx-sim on this fixture's port, with `arguments`.
    void StartSim(const QStringList &arguments);
    static void PressGo();
    // GO twice: the search finds the unit, then the run starts.
    void SearchAndStart();
    // Lines of the run file so far, its header included.
    static size_t Rows();

    const int m_port;
    std::unique_ptr<Sim> sim;
};

}  // namespace testsupport
