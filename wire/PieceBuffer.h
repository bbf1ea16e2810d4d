// Bytes of unknown final size collected without ever holding them twice: a
// buffer that grows by adding pieces instead of copying itself into a larger
// one, and joins them once, at the end, freeing each piece as soon as it is
// copied. A reply refused at its limit thus costs the limit, never one and a
// half times it, and one taken costs its size and one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TPieceBuffer {
 public:
  // The largest piece added once the first is full: large enough that a
  // reply of tens of megabytes takes a few dozen pieces.
  static constexpr size_t kMaxPiece = size_t{4} << 20;

  // An empty buffer whose first piece holds AFirst bytes (made on first use;
  // at least 4096), that will hold ALimit bytes at most: no piece reaches
  // beyond them. The first piece is the result itself when the bytes fit in
  // it: a right guess costs no copy at all.
  explicit TPieceBuffer(size_t AFirst = 0, size_t ALimit = SIZE_MAX);

  // Room for at least one more byte at the end, at most AMost (at least 1):
  // the first piece, then pieces as large as what is held so far, up to
  // kMaxPiece and to the limit. AFree receives the writable bytes; Commit
  // tells how many were written. Fails with std::bad_alloc.
  char* Room(size_t AMost, size_t& AFree);
  // Counts ABytes more written into the room Room gave.
  void Commit(size_t ABytes);
  // Appends the bytes; into the first piece without filling it first.
  void Append(const char* AData, size_t ABytes);
  // The bytes held.
  size_t Size() const { return FSize; }
  // The bytes as one string; the buffer is empty afterwards. With one piece
  // that piece is moved out; with several, the result is allocated once and
  // each piece freed as soon as it is copied.
  std::string Take();

 private:
  size_t FFirst;
  size_t FLimit;
  // The first piece: its bytes are FHead's first FHeadUsed (FHead is resized
  // to FFirst once Room hands out room in it; Append only appends).
  std::string FHead;
  size_t FHeadUsed = 0;
  std::vector<std::pair<std::unique_ptr<char[]>, size_t>> FPieces;  // later pieces, their sizes
  size_t FUsed = 0;  // bytes written into the last of them
  size_t FSize = 0;  // bytes held in all
};
