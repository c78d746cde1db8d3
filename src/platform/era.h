#pragma once

#include <QString>
#include <optional>

namespace platform {

// A date in the Japanese calendar: the era's letter (M, T, S, H, R) and the
// year within the era, as the system's Japanese calendar knows them (ICU's
// here, Windows' era list there), so that a new era arrives with the system's
// data. Nothing for dates before Meiji.
struct EraYear {
    QChar letter;
    int year;
};
std::optional<EraYear> japaneseEraYear(int year, int month, int day);

} // namespace platform
