/*
 * Builds the fixed table of eight directions, reads the swap and rotate flags, and gives a pad's
 * buttons the captions and commands for the chosen combination. Column k of the remap says where
 * each direction goes. ApplyDirectionTable follows it to the buttons, and DirectionsByPlace
 * inverts it for a caller that starts from a place.
 */
#include "guiding/DirectionTable.h"

#include "guiding/DirectionButton.h"
#include "shell/SettingsStore.h"

namespace {

struct RowData {
    const char* name;
    const char* move;
    std::array<int, kDirectionTableVariants> remap;
};

// Every direction stops with ":Q#", which stops both axes, so releasing a
// diagonal button needs one command.
constexpr const char* kStop = ":Q#";

// Each remap column must hold 0 to 7 once each, or one button would get two directions and another
// none. With only Rotate90 on, k is 4: N has remap[4] = 4 and goes to the W place, and E has 1 and
// goes to the N place.
constexpr RowData kRows[kDirectionCount] = {
    {"NE", ":Mn#:Me#", {0, 5, 2, 7, 2, 0, 7, 5}},
    {"N", ":Mn#", {1, 6, 1, 6, 4, 3, 4, 3}},
    {"NW", ":Mn#:Mw#", {2, 7, 0, 5, 7, 5, 2, 0}},
    {"E", ":Me#", {3, 3, 4, 4, 1, 1, 6, 6}},
    {"W", ":Mw#", {4, 4, 3, 3, 6, 6, 1, 1}},
    {"SE", ":Ms#:Me#", {5, 0, 7, 2, 0, 2, 5, 7}},
    {"S", ":Ms#", {6, 1, 6, 1, 3, 4, 3, 4}},
    {"SW", ":Ms#:Mw#", {7, 2, 5, 0, 5, 7, 0, 2}},
};

} // namespace

DirectionTable MakeDirectionTable(const std::array<CDirectionButton*, kDirectionCount>& buttons)
{
    DirectionTable table;
    for (int i = 0; i < kDirectionCount; ++i) {
        table[i].button = buttons[i];
        table[i].name = QString::fromLatin1(kRows[i].name);
        table[i].moveCommand = QByteArray(kRows[i].move);
        table[i].stopCommand = QByteArray(kStop);
        table[i].remap = kRows[i].remap;
    }
    return table;
}

DirectionOptions ReadDirectionOptions()
{
    const QString section = QStringLiteral("Settings");
    DirectionOptions options;
    options.swapNS = SettingsStore::ReadFlag(section, QStringLiteral("SwapNS"), false);
    options.swapEW = SettingsStore::ReadFlag(section, QStringLiteral("SwapEW"), false);
    options.rotate90 = SettingsStore::ReadFlag(section, QStringLiteral("Rotate90"), false);
    return options;
}

// For k = 4, row 1 (N) names place 4, so byPlace[4] becomes 1. A k out of range leaves -1
// everywhere.
std::array<int, kDirectionCount> DirectionsByPlace(const DirectionTable& table, int k)
{
    std::array<int, kDirectionCount> byPlace{};
    byPlace.fill(-1);
    if (k < 0 || k >= kDirectionTableVariants)
        return byPlace;
    for (int i = 0; i < kDirectionCount; ++i) {
        const int place = table[i].remap[k];
        if (place >= 0 && place < kDirectionCount)
            byPlace[place] = i;
    }
    return byPlace;
}

void ApplyDirectionTable(const DirectionTable& table, int k)
{
    if (k < 0 || k >= kDirectionTableVariants)
        return;
    for (const DirectionEntry& row : table) {
        const int j = row.remap[k];
        if (j < 0 || j >= kDirectionCount)
            continue;
        // The button belongs to the target row j, the caption and commands to the current row.
        if (CDirectionButton* button = table[j].button)
            button->SetDirection(row.name, row.moveCommand, row.stopCommand);
    }
}
