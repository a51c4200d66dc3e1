// Layout constants of the compound document container, shared by its reader and writer.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/bytes.h"
#include "platform/compound_file.h"

namespace korvane::compound {

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
inline constexpr size_t kHeaderSize = 512;
inline constexpr size_t kHeaderDifatCount = 109;
inline constexpr size_t kDirEntrySize = 128;
inline constexpr size_t kMiniSectorSize = 64;
inline constexpr uint64_t kMiniStreamCutoff = 4096;

// Special sector ids.
inline constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

// Directory entry types.
inline constexpr uint8_t kTypeUnused = 0;
inline constexpr uint8_t kTypeStorage = 1;
inline constexpr uint8_t kTypeStream = 2;
inline constexpr uint8_t kTypeRoot = 5;
inline constexpr uint8_t kColorRed = 0;
inline constexpr uint8_t kColorBlack = 1;

// Storages nested deeper than this are refused on reading (real documents nest a few levels).
inline constexpr size_t kMaxStorageDepth = 64;

// Reads a document into root (which must be empty); raises on any damage.
void ReadDocument(ByteSpan data, TCompoundStorage& root);
// As above, from the file: streams outside the mini stream are left there (TStreamInFile)
// until their bytes are asked for.
void ReadDocument(std::shared_ptr<const TFileReader> file, TCompoundStorage& root);
// Writes the tree rooted at root in the container format.
Bytes WriteDocument(const TCompoundStorage& root);

std::string NameToUtf8(std::u16string_view name);


}  // namespace korvane::compound
