#include "wire/PieceBuffer.h"

#include <algorithm>
#include <cstring>

TPieceBuffer::TPieceBuffer(size_t AFirst, size_t ALimit)
    : FFirst(std::max<size_t>(std::min(AFirst, ALimit), 1)), FLimit(std::max<size_t>(ALimit, 1)) {
  if (FFirst < 4096) FFirst = std::min<size_t>(4096, FLimit);
}

char* TPieceBuffer::Room(size_t AMost, size_t& AFree) {
  AMost = std::max<size_t>(AMost, 1);
  if (FPieces.empty() && FHeadUsed < FFirst) {
    if (FHead.size() < FFirst) FHead.resize(FFirst);
    AFree = std::min(FFirst - FHeadUsed, AMost);
    return FHead.data() + FHeadUsed;
  }
  if (FPieces.empty() || FUsed == FPieces.back().second) {
    // As large as what is held so far (the total doubles, as a string's
    // capacity would), but a piece of its own: nothing is copied. Left
    // uninitialised, a piece's pages are touched only as bytes arrive.
    const size_t piece = std::max<size_t>(
        std::min({std::max<size_t>(FSize, 4096), kMaxPiece, FLimit > FSize ? FLimit - FSize : 0}),
        1);
    FPieces.emplace_back(std::unique_ptr<char[]>(new char[piece]), piece);
    FUsed = 0;
  }
  AFree = std::min(FPieces.back().second - FUsed, AMost);
  return FPieces.back().first.get() + FUsed;
}

void TPieceBuffer::Commit(size_t ABytes) {
  FSize += ABytes;
  (FPieces.empty() ? FHeadUsed : FUsed) += ABytes;
}

void TPieceBuffer::Append(const char* AData, size_t ABytes) {
  if (FPieces.empty() && FHeadUsed < FFirst && FHead.size() == FHeadUsed) {
    // Reserved, not filled: the first piece's pages are touched as bytes come.
    if (FHead.capacity() < FFirst) FHead.reserve(FFirst);
    const size_t take = std::min(ABytes, FFirst - FHeadUsed);
    FHead.append(AData, take);
    FHeadUsed += take;
    FSize += take;
    AData += take;
    ABytes -= take;
  }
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
  std::string result;
  FHead.resize(FHeadUsed);
  if (FPieces.empty()) {
    result.swap(FHead);
  } else {
    // Reserved, not filled: the result's pages are touched as the pieces
    // are copied in, and each piece goes as soon as it is copied.
    result.reserve(FSize);
    result.append(FHead);
    std::string().swap(FHead);
    // Every piece but the last is full.
    for (auto& [piece, size] : FPieces) {
      result.append(piece.get(), &piece == &FPieces.back().first ? FUsed : size);
      piece.reset();
    }
  }
  FPieces.clear();
  FHead.clear();
  FHeadUsed = FUsed = FSize = 0;
  return result;
}
