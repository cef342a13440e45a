// Switches the C library to a comma-decimal locale (de_DE) for the cases that
// prove the readings do not depend on it, and back.
#pragma once

#include <clocale>
#include <cstdlib>
#include <string>

// Where the CTest fixture builds de_DE when the system has no such locale.
#ifndef DEVICE_LOCALE_DIR
#define DEVICE_LOCALE_DIR ""
#endif

class CommaDecimalLocale {
public:
    CommaDecimalLocale()
    {
        const char *current = std::setlocale(LC_ALL, nullptr);
        m_previous = current ? current : "C";
        m_active = Try();
        if (!m_active && DEVICE_LOCALE_DIR[0] != '\0') {
            setenv("LOCPATH", DEVICE_LOCALE_DIR, 1);
            m_active = Try();
        }
        // Only a locale that really reads "9.5" as 9 proves anything.
        if (m_active && std::strtod("9.5", nullptr) != 9.0)
            m_active = false;
    }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, m_previous.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale &) = delete;
    CommaDecimalLocale &operator=(const CommaDecimalLocale &) = delete;

    bool active() const { return m_active; }

private:
    static bool Try()
    {
        return std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "de_DE.utf8");
    }

    std::string m_previous;
    bool m_active = false;
};
