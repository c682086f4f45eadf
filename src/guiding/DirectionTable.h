#pragma once
// The eight-row direction table of every direction pad: each row is one
// direction (caption, move and stop commands) and says, for each of the
// eight swap/rotate combinations k, which place on the pad carries it.
// Places are named by the row that sits there unswapped: NE top-left,
// N top, NW top-right, E left, W right, SE bottom-left, S bottom, SW
// bottom-right (east on the left, as on the sky).
//
// k = (SwapNS ? 1 : 0) + (SwapEW ? 2 : 0) + (Rotate90 ? 4 : 0), from the
// settings "SwapNS", "SwapEW" and "Rotate90" (section "Settings").
//
// The rows and the remap are pure data; ApplyDirectionTable hands them to a
// pad's buttons. User-interface thread only.

#include <QByteArray>
#include <QString>

#include <array>

class CDirectionButton;

constexpr int kDirectionCount = 8;
constexpr int kDirectionTableVariants = 8;

// Row order, which is also the order of a pad's places.
enum DirectionRow { RowNE = 0, RowN, RowNW, RowE, RowW, RowSE, RowS, RowSW };

struct DirectionEntry {
    CDirectionButton* button = nullptr; // the button at this row's place
    QString name;                       // up to 7 characters
    QByteArray moveCommand;             // up to 15 characters
    QByteArray stopCommand;
    std::array<int, kDirectionTableVariants> remap{}; // k -> row whose button takes this direction
};
using DirectionTable = std::array<DirectionEntry, kDirectionCount>;

// The table with its button links (in row order; null links allowed).
DirectionTable MakeDirectionTable(const std::array<CDirectionButton*, kDirectionCount>& buttons = {});

struct DirectionOptions {
    bool swapNS = false;
    bool swapEW = false;
    bool rotate90 = false;
    int Variant() const { return (swapNS ? 1 : 0) + (swapEW ? 2 : 0) + (rotate90 ? 4 : 0); }
};
// "SwapNS", "SwapEW", "Rotate90" from section "Settings" (default 0).
DirectionOptions ReadDirectionOptions();

// For variant k, the row whose direction each place carries (place -> row).
std::array<int, kDirectionCount> DirectionsByPlace(const DirectionTable& table, int k);

// For each row i: the button of row remap[k] gets row i's caption, move
// command and stop command.
void ApplyDirectionTable(const DirectionTable& table, int k);
