#include "wire/PieceBuffer.h"

#include <algorithm>
#include <cstring>

TPieceBuffer::TPieceBuffer(size_t AFirst) : FFirst(std::max<size_t>(AFirst, 4096)) {}

char* TPieceBuffer::Room(size_t AMost, size_t& AFree) {
  AMost = std::max<size_t>(AMost, 1);
  if (FCapacity == 0) {
    FHead.resize(FFirst);
    FCapacity = FFirst;
  } else if (FUsed == FCapacity) {
    // As large as what is held so far (the total doubles, as a string's
    // capacity would), but a piece of its own: nothing is copied. Left
    // uninitialised, a piece's pages are touched only as bytes arrive.
    const size_t piece = std::clamp<size_t>(FSize, 4096, kMaxPiece);
    FPieces.emplace_back(std::unique_ptr<char[]>(new char[piece]), 0);
    FCapacity = piece;
    FUsed = 0;
  }
  if (!FPieces.empty()) FPieces.back().second = FUsed;
  char* base = FPieces.empty() ? FHead.data() : FPieces.back().first.get();
  AFree = std::min(FCapacity - FUsed, AMost);
  return base + FUsed;
}

void TPieceBuffer::Append(const char* AData, size_t ABytes) {
  while (ABytes > 0) {
    size_t free = 0;
    char* room = Room(ABytes, free);
    std::memcpy(room, AData, free);
    Commit(free);
    AData += free;
    ABytes -= free;
  }
}

std::string TPieceBuffer::Take() {
  if (!FPieces.empty()) FPieces.back().second = FUsed;
  std::string result;
  if (FPieces.empty()) {
    FHead.resize(FSize);
    result.swap(FHead);
  } else {
    // Reserved, not filled: the result's pages are touched as the pieces
    // are copied in, and each piece goes as soon as it is copied.
    result.reserve(FSize);
    result.append(FHead.data(), FCapacity == 0 ? 0 : std::min(FSize, FHead.size()));
    std::string().swap(FHead);
    for (auto& [piece, bytes] : FPieces) {
      result.append(piece.get(), bytes);
      piece.reset();
    }
  }
  FPieces.clear();
  FHead.clear();
  FCapacity = FUsed = FSize = 0;
  return result;
}
