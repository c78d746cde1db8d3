#pragma once

#include <QString>
#include <optional>

namespace datetext {

// A date in the Japanese calendar: the era's letter (M, T, S, H, R) and the
// year within the era, as ICU's Japanese calendar knows them, so that a new
// era arrives with ICU's data. Nothing for dates before Meiji.
struct EraYear {
    QChar letter;
    int year;
};
std::optional<EraYear> japaneseEraYear(int year, int month, int day);

} // namespace datetext
