// SPDX-License-Identifier: Apache-2.0
#include "map/piece_merge.h"

#include <algorithm>
#include <utility>

#include "core/randomness.h"
#include "map/entropy_map.h"

namespace skorvan {

double HomogeneityStatistic(const ByteHistogram& x, const ByteHistogram& y) {
  const auto nx = static_cast<double>(x.Total()), ny = static_cast<double>(y.Total());
  if (nx == 0 || ny == 0) return 0;
  const double n = nx + ny;
  double sum = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    const auto cx = static_cast<double>(x.counts[v]), t = cx + static_cast<double>(y.counts[v]);
    if (t == 0) continue;
    const double d = cx - nx / n * t;
    sum += d * d / t;
  }
  return sum * n * n / (nx * ny);
}

bool BlocksWithinChance(std::uint64_t compressed, std::uint64_t blocks) {
  if (compressed == 0) return true;
  return BinomialUpperTailP(compressed, blocks, kUniformityLevel) >= kBlockShareLevel;
}

namespace {

// Intervals [a, b) of a high-entropy run, classed by the battery on their
// summed counts and sums; by the chi-square p alone where the sums do not
// cover the counts (intervals made of counts only, or counts saturated).
RunPiece Piece(const IntervalRun& run, std::size_t a, std::size_t b) {
  const ByteHistogram counts = run.SummedCounts(a, b);
  const std::optional<double> p = ChiSquareP(counts);
  const std::optional<double> u = UniformityP(counts, run.SummedSums(a, b));
  if (!u) return {a, b, p, std::nullopt, HighEntropyClass(p)};
  return {a, b, p, u, *u < kUniformityLevel ? DataClass::kCompressed : DataClass::kRandom};
}

}  // namespace

std::vector<RunPiece> MergePieces(const IntervalRun& run, std::vector<std::size_t> cuts) {
  std::vector<RunPiece> pieces;
  cuts.push_back(run.intervals().size());
  std::size_t from = 0;
  for (const std::size_t to : cuts) {
    pieces.push_back(Piece(run, from, to));
    from = to;
  }
  const auto merge_with_next = [&](std::size_t i) {
    pieces[i] = Piece(run, pieces[i].a, pieces[i + 1].b);
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(i) + 1);
  };
  const auto blocks_of = [&](const RunPiece& piece) {
    return run.BlocksBefore(piece.b) - run.BlocksBefore(piece.a);
  };
  // Whether the short piece may join its neighbour `other` (pieces i and
  // i + 1 joined): the neighbour keeps its class, and a `random` result
  // holds no more `compressed` blocks than chance gives.
  const auto join_agrees = [&](std::size_t i, std::size_t other) {
    const RunPiece joined = Piece(run, pieces[i].a, pieces[i + 1].b);
    if (joined.data_class != pieces[other].data_class) return false;
    return joined.data_class != DataClass::kRandom ||
           BlocksWithinChance(run.CompressedBlocks(joined.a, joined.b), blocks_of(joined));
  };
  // Short pieces that no join would leave in agreement with their blocks.
  std::vector<std::pair<std::size_t, std::size_t>> staying;
  const auto stays_short = [&](const RunPiece& piece) {
    return std::find(staying.begin(), staying.end(), std::pair{piece.a, piece.b}) != staying.end();
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
      if (pieces[i].data_class != pieces[i + 1].data_class) continue;
      merge_with_next(i);
      changed = true;
    }
    if (changed || pieces.size() < 2) continue;
    const auto stays = [&](std::size_t i) {
      return (i == 0 && pieces[1].data_class != pieces[0].data_class) ||
             (i + 1 == pieces.size() && pieces[i - 1].data_class != pieces[i].data_class);
    };
    std::size_t shortest = pieces.size();
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (stays(i) || blocks_of(pieces[i]) >= kMinKeptPieceBlocks || stays_short(pieces[i])) continue;
      if (shortest == pieces.size() || blocks_of(pieces[i]) < blocks_of(pieces[shortest])) {
        shortest = i;
      }
    }
    if (shortest == pieces.size()) break;
    const ByteHistogram own = run.SummedCounts(pieces[shortest].a, pieces[shortest].b);
    const auto unlike = [&](std::size_t i) {
      return HomogeneityStatistic(own, run.SummedCounts(pieces[i].a, pieces[i].b));
    };
    const DataClass own_class = pieces[shortest].data_class;
    const bool before_alike = shortest > 0 && pieces[shortest - 1].data_class == own_class;
    const bool after_alike =
        shortest + 1 < pieces.size() && pieces[shortest + 1].data_class == own_class;
    const bool next_first =
        shortest == 0 || (after_alike && !before_alike) ||
        (after_alike == before_alike && shortest + 1 < pieces.size() &&
         unlike(shortest + 1) < unlike(shortest - 1));
    // The join that leaves the blocks in agreement with their piece: the
    // preferred neighbour's, else the other's.
    const bool has_next = shortest + 1 < pieces.size(), has_before = shortest > 0;
    if (next_first && join_agrees(shortest, shortest + 1)) {
      merge_with_next(shortest);
    } else if (has_before && join_agrees(shortest - 1, shortest - 1)) {
      merge_with_next(shortest - 1);
    } else if (!next_first && has_next && join_agrees(shortest, shortest + 1)) {
      merge_with_next(shortest);
    } else {
      staying.emplace_back(pieces[shortest].a, pieces[shortest].b);
    }
    changed = true;
  }
  return pieces;
}

}  // namespace skorvan
