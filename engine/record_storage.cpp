/*
 * Keeps BIFF records as an ordered list of id and payload blocks, and builds on that list the two
 * default sets, one for the workbook globals and one for a worksheet. A set starts as a template
 * holding a default payload for each of its records. As records are stored, template entries move
 * into the list in template order, so a record the input leaves out still gets its place and
 * default value. Accessors reach a record through a slot that names the template or the list as
 * its current home. BuildDefaults must run before records are stored or accessors are used.
 */
#include "engine/record_storage.h"

#include <algorithm>

#include "engine/xls_stream.h"

namespace korvane {

// ---- TBaseRecordStorage -------------------------------------------------------------------

TRecordBlock& TBaseRecordStorage::AddRecord(uint32_t header, ByteSpan data) {
  // The length in the header decides how much is kept: a longer span is cut to it, and a shorter
  // one raises before the copy could run past its end.
  const uint16_t length = HeaderLength(header);
  if (data.size() < length)
    Raise("Record %.4X: %d data bytes given for a length of %d",
          {HeaderId(header), static_cast<int>(data.size()), static_cast<int>(length)});
  // Each block has its own heap allocation, so the returned reference survives later growth of the
  // vector. It ends when the block is cleared or freed.
  auto block = std::make_unique<TRecordBlock>();
  block->Id = HeaderId(header);
  block->Data.assign(data.begin(), data.begin() + length);
  blocks_.push_back(std::move(block));
  return *blocks_.back();
}

// False for an index out of range as well as for an empty entry, which is what a merge leaves
// behind in the template.
bool TBaseRecordStorage::IsPresent(int index) const {
  return index >= 0 && index < Count() && blocks_[static_cast<size_t>(index)] != nullptr;
}

TRecordBlock& TBaseRecordStorage::RecordAt(int index) {
  return const_cast<TRecordBlock&>(static_cast<const TBaseRecordStorage&>(*this).RecordAt(index));
}

const TRecordBlock& TBaseRecordStorage::RecordAt(int index) const {
  // The two failures are told apart: an index outside the list, and an entry whose block has
  // already gone to another list.
  if (index < 0 || index >= Count()) Raise("Record index %d out of range", {index});
  const auto& block = blocks_[static_cast<size_t>(index)];
  if (!block) Raise("Record %d has been moved", {index});
  return *block;
}

// Gives the first match only, skipping empty entries; -1 when the id is not there. Ids may repeat,
// because raw records are appended without a check for duplicates.
int TBaseRecordStorage::IndexOfRecordId(uint16_t id) const {
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (blocks_[i] && blocks_[i]->Id == id) return static_cast<int>(i);
  return -1;
}

// Raises for an empty entry, so WriteAll tests IsPresent first. A record with no payload is
// written as its header alone.
void TBaseRecordStorage::WriteItem(int index, TXLSStream& stream) const {
  const TRecordBlock& block = RecordAt(index);
  stream.WriteRecordHeader(block.Id, block.Length());
  if (!block.Data.empty()) stream.WriteBytes(block.Data.data(), block.Data.size());
}

void TBaseRecordStorage::WriteAll(TXLSStream& stream) const {
  for (int i = 0; i < Count(); ++i)
    if (IsPresent(i)) WriteItem(i, stream);
}

// The 4 bytes are the record header, a 16-bit id and a 16-bit length. Two records with 16 and 0
// payload bytes give 20 + 4 = 24. Empty entries add nothing, which matches what WriteAll writes.
uint32_t TBaseRecordStorage::TotalSize() const {
  uint32_t total = 0;
  for (const auto& block : blocks_)
    if (block) total += block->Length() + 4u;
  return total;
}

// Keeps the id and the position in the list but may change the length. The assignment can
// reallocate the payload, so spans taken from this record earlier must not be used afterwards.
void TBaseRecordStorage::ReplaceData(int index, uint16_t length, ByteSpan data) {
  TRecordBlock& block = RecordAt(index);
  if (data.size() < length)
    Raise("Record %.4X: %d data bytes given for a length of %d",
          {block.Id, static_cast<int>(data.size()), static_cast<int>(length)});
  block.Data.assign(data.begin(), data.begin() + length);
}

// The destination must be a different storage, since adding to this one would change the vector
// while the loop walks it.
void TBaseRecordStorage::CopyRecordsTo(TBaseRecordStorage& destination) const {
  for (const auto& block : blocks_)
    if (block) destination.AddRecord(block->Header(), block->Data);
}

void TBaseRecordStorage::Clear() { blocks_.clear(); }

// ---- TRecordStorageDefault ----------------------------------------------------------------

TRecordStorageDefault::TRecordStorageDefault() = default;

// The payload starts as zeros, so the BuildDefaults methods write only the bytes that differ from
// zero.
TRecordBlock& TRecordStorageDefault::AddTemplateRecord(uint16_t id, uint16_t length) {
  Bytes zeros(length, 0);
  return template_.AddRecord(RecordHeaderValue(id, length), zeros);
}

TRecordBlock& TRecordStorageDefault::AddTemplateWord(uint16_t id, uint16_t value) {
  TRecordBlock& block = AddTemplateRecord(id, 2);
  PutU16(block.Data, 0, value);
  return block;
}

// Drops the template as well as the list, and unsets the slots so that none points at a freed
// block. The saved default payloads are renewed later by PointFieldsAtTemplate.
void TRecordStorageDefault::Clear() {
  TBaseRecordStorage::Clear();
  template_.Clear();
  for (auto& f : fields_) f = TRecordRef{};
}

// A slot is a position in DefaultSet(), and the same number indexes fields_ and defaults_. Ids
// outside the set give -1.
int TRecordStorageDefault::SlotOfId(uint16_t id) const {
  auto set = DefaultSet();
  for (size_t i = 0; i < set.size(); ++i)
    if (set[i].Id == id) return static_cast<int>(i);
  return -1;
}

// Must run after the template is complete. It also copies each payload into defaults_, because the
// template entries are freed one by one as records are merged, while the merge still needs the
// default bytes to fill up short records.
void TRecordStorageDefault::PointFieldsAtTemplate() {
  auto set = DefaultSet();
  fields_.assign(set.size(), TRecordRef{});
  defaults_.assign(set.size(), Bytes{});
  for (int i = 0; i < template_.Count(); ++i) {
    if (!template_.IsPresent(i)) continue;
    const TRecordBlock& block = template_.RecordAt(i);
    int slot = SlotOfId(block.Id);
    if (slot < 0) continue;
    fields_[static_cast<size_t>(slot)] = {TRecordRef::Where::Template, i};
    defaults_[static_cast<size_t>(slot)] = block.Data;
  }
}

// Stored records have at least the length given in the set, so accessors can rely on their
// offsets: 10 bytes read for 0x003D are stored as 18, while 20 stay 20. The BOF is exempt and
// keeps the length read, as do ids outside the set.
uint16_t TRecordStorageDefault::StoredLength(int slot, uint16_t read_length) const {
  if (slot < 0 || DefaultSet()[static_cast<size_t>(slot)].Id == 0x0809) return read_length;
  return std::max(read_length, DefaultSet()[static_cast<size_t>(slot)].Length);
}

// Called once the record stands in the list at this index; from then on the slot leads to the list
// instead of the template. The caller supplies the error text for ids that have no slot.
void TRecordStorageDefault::MoveDefaultTo(int index, const char* unknown_pattern) {
  const TRecordBlock& block = RecordAt(index);
  int slot = SlotOfId(block.Id);
  if (slot < 0) {
    // Any BOF-like id (low byte 0x09) stands in the BOF's place.
    if ((block.Id & 0xFF) == 0x09) slot = SlotOfId(0x0809);
    if (slot < 0) Raise(unknown_pattern, {block.Id});
  }
  fields_[static_cast<size_t>(slot)] = {TRecordRef::Where::Records, index};
}

// Puts one record of the set in its place. A null data pointer means that the default payload is
// wanted, which is how placeholders are stored. The order of the steps matters: a record already
// in the list is replaced there, and only otherwise is the template searched.
void TRecordStorageDefault::MergeDefaultRecord(uint32_t header, const ByteSpan* data) {
  const uint16_t id = HeaderId(header);
  const uint16_t read_length = HeaderLength(header);
  const int slot = SlotOfId(id);
  const uint16_t length = StoredLength(slot, read_length);
  if (data && data->size() < read_length)
    Raise("Record %.4X: %d data bytes given for a length of %d",
          {id, static_cast<int>(data->size()), static_cast<int>(read_length)});

  // Payload as stored: the data read, then the template's bytes beyond it.
  auto fill = [&](Bytes& out) {
    // Later copies overwrite earlier ones: zeros, then the default, then the data read. With 10
    // bytes read for an 18-byte record, bytes 0 to 9 come from the input and 10 to 17 from the
    // default.
    out.assign(length, 0);
    if (slot >= 0) {
      const Bytes& def = defaults_[static_cast<size_t>(slot)];
      std::copy_n(def.begin(), std::min<size_t>(def.size(), length), out.begin());
    }
    if (data) std::copy_n(data->begin(), read_length, out.begin());
  };

  // 1. Already in the list: same length, new data replaces the old. The set's record is the one
  // its field names, not a raw record of the same id (the EOF of a chart inside a sheet).
  int existing = -1;
  if (slot >= 0) {
    const TRecordRef& ref = fields_[static_cast<size_t>(slot)];
    if (ref.Place == TRecordRef::Where::Records && IsPresent(ref.Index)) existing = ref.Index;
  } else {
    // Without a slot there is no field to follow, so the first record with the id is taken.
    existing = IndexOfRecordId(id);
  }
  if (existing >= 0) {
    TRecordBlock& block = RecordAt(existing);
    // The comparison uses the padded length. After an 18-byte 0x003D, a second one read with 10
    // bytes is accepted, but one with 20 raises.
    if (block.Length() != length) Raise("Size missmatch on default record");
    // Without data the record in the list stays as it is, so storing the same placeholder twice
    // has no further effect.
    if (data) fill(block.Data);
    return;
  }

  // 2. The first template entry with the id that is still present.
  int wanted = -1;
  for (int i = 0; i < template_.Count(); ++i) {
    if (template_.IsPresent(i) && template_.RecordAt(i).Id == id) {
      wanted = i;
      break;
    }
  }
  if (wanted < 0) Raise("Excpected default record %.4X not found.", {id});

  // 3. Move every present entry up to and including the wanted one into the list.
  for (int i = 0; i <= wanted; ++i) {
    if (!template_.IsPresent(i)) continue;
    const TRecordBlock& entry = template_.RecordAt(i);
    if (i == wanted) {
      auto block = std::make_unique<TRecordBlock>();
      block->Id = id;
      fill(block->Data);
      blocks_.push_back(std::move(block));
    } else {
      AddRecord(entry.Header(), entry.Data);
    }
    // Count() - 1 is the record just appended, so this must follow the append. The template entry
    // is then emptied rather than erased, because other slots still hold template indexes that
    // erasing would shift.
    MoveDefault(Count() - 1);
    // The entry is freed and left empty.
    template_.blocks_[static_cast<size_t>(i)].reset();
  }
}

// Copies the template entries into the list and leaves the template filled. Entries that a merge
// has already taken out are not brought back, so a complete set needs a freshly built template.
// Later merges find the slots pointing at the list and replace the records there.
void TRecordStorageDefault::ResetFromTemplate() {
  TBaseRecordStorage::Clear();
  for (auto& f : fields_)
    if (f.Place == TRecordRef::Where::Records) f = TRecordRef{};
  for (int i = 0; i < template_.Count(); ++i) {
    if (!template_.IsPresent(i)) continue;
    const TRecordBlock& entry = template_.RecordAt(i);
    AddRecord(entry.Header(), entry.Data);
    MoveDefault(Count() - 1);
  }
}

// Finds the payload wherever the record currently lives. The span views the block itself, so
// writes change the record, but it must not be kept across a merge, a replacement or a clear,
// which can free those bytes. A slot of -1, an unset field and an emptied entry all raise.
MutableByteSpan TRecordStorageDefault::SlotData(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= fields_.size())
    Raise("Default record is not part of this set");
  const TRecordRef& ref = fields_[static_cast<size_t>(slot)];
  const uint16_t id = DefaultSet()[static_cast<size_t>(slot)].Id;
  TBaseRecordStorage* owner = nullptr;
  if (ref.Place == TRecordRef::Where::Template) owner = &template_;
  if (ref.Place == TRecordRef::Where::Records) owner = this;
  if (!owner || !owner->IsPresent(ref.Index))
    Raise("Default record %.4X is missing", {id});
  TRecordBlock& block = owner->RecordAt(ref.Index);
  // The handle must still name a record of its id (a BOF-like id stands for the BOF).
  if (block.Id != id && !(id == 0x0809 && (block.Id & 0xFF) == 0x09))
    Raise("Default record %.4X is missing", {id});
  return block.Data;
}

// Shares the lookup of the non-const overload, which changes nothing itself; the result is
// narrowed to a read-only span.
ByteSpan TRecordStorageDefault::SlotData(int slot) const {
  return const_cast<TRecordStorageDefault*>(this)->SlotData(slot);
}

uint16_t TRecordStorageDefault::SlotWord(int slot) const { return GetU16(SlotData(slot), 0); }

// Writes into the template entry if the record has not been moved yet. That value goes along when
// the entry is moved ahead of a later record, whereas merging the record itself starts from the
// copy in defaults_.
void TRecordStorageDefault::SetSlotWord(int slot, uint16_t value) {
  PutU16(SlotData(slot), 0, value);
}

MutableByteSpan TRecordStorageDefault::RecordData(uint16_t id) {
  int slot = SlotOfId(id);
  if (slot < 0) Raise("Default record %.4X is not part of this set", {id});
  return SlotData(slot);
}

ByteSpan TRecordStorageDefault::RecordData(uint16_t id) const {
  return const_cast<TRecordStorageDefault*>(this)->RecordData(id);
}

}  // namespace korvane

// ---- The default sets ---------------------------------------------------------------------

namespace korvane {

namespace {

// Positions in this table are the slot numbers, and the second value is the least length a stored
// record gets. Ids from 0x8000 up are placeholders without data that only mark a place in the
// order. The order of the list itself follows BuildDefaults, which adds the same ids in the same
// sequence, so both must be changed together.
constexpr TDefaultRecordSpec kGlobalsSet[] = {
    {0x0809, 16}, {0x005C, 112}, {0x0042, 2}, {0x0161, 2}, {0x013D, 0}, {0x009C, 2},
    {0x0019, 2},  {0x0012, 2},   {0x0013, 2}, {0x01AF, 2}, {0x003D, 18}, {0x0040, 2},
    {0x008D, 2},  {0x0022, 2},   {0x000E, 2}, {0x01B7, 2}, {0x00DA, 2},  {0x8001, 0},
    {0x8002, 0},  {0x008C, 4},   {0x01C1, 8}, {0x8003, 0}, {0x8004, 0},  {0x8005, 0},
    {0x000A, 0},
};

constexpr TDefaultRecordSpec kSheetSet[] = {
    {0x0809, 16}, {0x000D, 2},  {0x000C, 2},  {0x000F, 2},  {0x0011, 2},  {0x0010, 8},
    {0x005F, 2},  {0x002B, 2},  {0x002A, 2},  {0x0082, 2},  {0x0080, 8},  {0x0225, 4},
    {0x0081, 2},  {0x8101, 0},  {0x8102, 0},  {0x8103, 0},  {0x0083, 2},  {0x0084, 2},
    {0x00A1, 34}, {0x0012, 2},  {0x0055, 2},  {0x0200, 14}, {0x8104, 0},  {0x8105, 0},
    {0x023E, 18}, {0x8106, 0},  {0x001D, 15}, {0x000A, 0},
};

bool InSet(std::span<const TDefaultRecordSpec> set, uint16_t id) {
  return std::any_of(set.begin(), set.end(), [id](const TDefaultRecordSpec& s) { return s.Id == id; });
}

bool IsPlaceholderId(uint16_t id) { return id >= 0x8000; }

// Needs a payload of 16 bytes, as the last write covers bytes 12 to 15.
void FillBof(TRecordBlock& b, uint16_t substream) {
  PutU16(b.Data, 0, 0x0600);
  PutU16(b.Data, 2, substream);
  PutU16(b.Data, 4, 6319);
  PutU16(b.Data, 6, 1997);
  PutU32(b.Data, 8, 0x000080C9);
  PutU32(b.Data, 12, 0x00000106);
}

// Slots by id, for the accessors.
int GSlot(uint16_t id) {
  for (size_t i = 0; i < std::size(kGlobalsSet); ++i)
    if (kGlobalsSet[i].Id == id) return static_cast<int>(i);
  return -1;
}
// Both lookups search the constant tables, so their results equal SlotOfId for the matching class.
// An id that is not in the table gives -1, on which SlotData raises.
int SSlot(uint16_t id) {
  for (size_t i = 0; i < std::size(kSheetSet); ++i)
    if (kSheetSet[i].Id == id) return static_cast<int>(i);
  return -1;
}

// Keeps the low seven bits: 2 stays 2, while 200 (0xC8) becomes 72 (0x48).
uint16_t StoreByte(uint8_t v) { return static_cast<uint16_t>(v & 0x7F); }

}  // namespace

// ---- Globals ------------------------------------------------------------------------------

std::span<const TDefaultRecordSpec> TRecordStorageGlobals::Set() { return kGlobalsSet; }

// The sequence of the calls is the order in which records reach the list. Clear comes first so
// that a second call does not append to an old template, and PointFieldsAtTemplate comes last
// because it reads the finished payloads.
void TRecordStorageGlobals::BuildDefaults() {
  Clear();
  FillBof(AddTemplateRecord(0x0809, 16), 0x0005);
  TRecordBlock& wa = AddTemplateRecord(0x005C, 112);
  // The three leading bytes stay zero and the other 109 are blanks, which WriteAccessName trims to
  // an empty name.
  std::fill(wa.Data.begin() + 3, wa.Data.end(), 0x20);
  AddTemplateWord(0x0042, 1200);
  AddTemplateWord(0x0161, 0);
  AddTemplateRecord(0x013D, 0);
  AddTemplateWord(0x009C, 14);
  AddTemplateWord(0x0019, 0);
  AddTemplateWord(0x0012, 0);
  AddTemplateWord(0x0013, 0);
  AddTemplateWord(0x01AF, 0);
  TRecordBlock& w1 = AddTemplateRecord(0x003D, 18);
  const uint16_t window1[9] = {100, 100, 10000, 7000, 0x0038, 0, 0, 1, 600};
  for (size_t i = 0; i < 9; ++i) PutU16(w1.Data, 2 * i, window1[i]);
  AddTemplateWord(0x0040, 0);
  AddTemplateWord(0x008D, 0);
  AddTemplateWord(0x0022, 0);
  AddTemplateWord(0x000E, 1);
  AddTemplateWord(0x01B7, 0);
  AddTemplateWord(0x00DA, 0);
  AddTemplateRecord(0x8001, 0);
  AddTemplateRecord(0x8002, 0);
  TRecordBlock& country = AddTemplateRecord(0x008C, 4);
  PutU16(country.Data, 0, 1);
  PutU16(country.Data, 2, 46);
  TRecordBlock& recalc = AddTemplateRecord(0x01C1, 8);
  // The payload begins with the record's own id; bytes 2 and 3 stay zero.
  PutU16(recalc.Data, 0, 0x01C1);
  PutU32(recalc.Data, 4, 0x00FFFFFF);
  AddTemplateRecord(0x8003, 0);
  AddTemplateRecord(0x8004, 0);
  AddTemplateRecord(0x8005, 0);
  AddTemplateRecord(0x000A, 0);
  PointFieldsAtTemplate();
}

// The own set is tested first, so ids found in both sets, such as 0x0012, are merged here. Records
// of the worksheet set alone are appended at the current end, with no slot leading to them.
// Placeholder ids raise, since they may enter only through StorePlaceholder.
void TRecordStorageGlobals::StoreDefault(uint32_t header, ByteSpan data) {
  const uint16_t id = HeaderId(header);
  if ((InSet(kGlobalsSet, id) && !IsPlaceholderId(id)) || (id & 0xFF) == 0x09) {
    MergeDefaultRecord(header, &data);
  } else if (InSet(kSheetSet, id) && !IsPlaceholderId(id)) {
    AddRecord(header, data);  // a worksheet's default record met here: kept as read
  } else {
    Raise("[int] Unknown default record %.4X", {id});
  }
}

// Moves all defaults up to and including the mark into the list. Ids outside the placeholder range
// raise before anything is changed.
void TRecordStorageGlobals::StorePlaceholder(uint16_t id) {
  if (id < kPlaceholderFonts || id > kPlaceholderSST)
    Raise("[int] Unknown int. default record %.4X", {id});
  MergeDefaultRecord(RecordHeaderValue(id, 0), nullptr);
}

void TRecordStorageGlobals::MoveDefault(int index) {
  MoveDefaultTo(index, "[int] Unknown move default record %.4X");
}

bool TRecordStorageGlobals::IsBackup() const { return SlotIsOne(GSlot(0x0040)); }
void TRecordStorageGlobals::SetBackup(bool v) { SetSlotWord(GSlot(0x0040), v); }
bool TRecordStorageGlobals::IsBookBool() const { return SlotIsOne(GSlot(0x00DA)); }
void TRecordStorageGlobals::SetBookBool(bool v) { SetSlotWord(GSlot(0x00DA), v); }
uint16_t TRecordStorageGlobals::GetHideObj() const { return SlotWord(GSlot(0x008D)); }
void TRecordStorageGlobals::SetHideObj(uint8_t v) { SetSlotWord(GSlot(0x008D), StoreByte(v)); }
bool TRecordStorageGlobals::IsPrecision() const { return SlotIsOne(GSlot(0x000E)); }
void TRecordStorageGlobals::SetPrecision(bool v) { SetSlotWord(GSlot(0x000E), v); }
bool TRecordStorageGlobals::IsRefreshAll() const { return SlotIsOne(GSlot(0x01B7)); }
void TRecordStorageGlobals::SetRefreshAll(bool v) { SetSlotWord(GSlot(0x01B7), v); }
bool TRecordStorageGlobals::IsWindowProtect() const { return SlotIsOne(GSlot(0x0019)); }
void TRecordStorageGlobals::SetWindowProtect(bool v) { SetSlotWord(GSlot(0x0019), v); }
bool TRecordStorageGlobals::IsDate1904() const { return SlotIsOne(GSlot(0x0022)); }
MutableByteSpan TRecordStorageGlobals::Window1Data() { return SlotData(GSlot(0x003D)); }
// The BOF is not padded, so this span can be shorter than 16 bytes after a short BOF was read;
// check its size before using the later offsets.
MutableByteSpan TRecordStorageGlobals::BofData() { return SlotData(GSlot(0x0809)); }
MutableByteSpan TRecordStorageGlobals::CountryData() { return SlotData(GSlot(0x008C)); }
MutableByteSpan TRecordStorageGlobals::RecalcIdData() { return SlotData(GSlot(0x01C1)); }

// Reads the field from byte 3 on, at most 109 bytes, and does not use the count in byte 0. Blanks
// and control characters are trimmed at both ends, and each byte becomes the UTF-16 unit of the
// same value.
std::u16string TRecordStorageGlobals::WriteAccessName() const {
  ByteSpan data = SlotData(GSlot(0x005C));
  if (data.size() <= 3) return {};
  ByteSpan name = data.subspan(3, std::min<size_t>(109, data.size() - 3));
  size_t first = 0, last = name.size();
  while (first < last && name[first] <= 0x20) ++first;
  while (last > first && name[last - 1] <= 0x20) --last;
  std::u16string text;
  text.reserve(last - first);
  for (size_t i = first; i < last; ++i) text.push_back(static_cast<char16_t>(name[i]));
  return text;
}

void TRecordStorageGlobals::SetWriteAccessName(std::u16string_view name) {
  int slot = GSlot(0x005C);
  Bytes payload(112, 0x20);
  const size_t count = std::min<size_t>(name.size(), 109);
  payload[0] = static_cast<uint8_t>(count);
  payload[1] = 0;
  payload[2] = 0;
  // The record holds 8-bit characters; what does not fit in one byte becomes '?'.
  for (size_t i = 0; i < count; ++i)
    payload[3 + i] = name[i] <= 0xFF ? static_cast<uint8_t>(name[i]) : static_cast<uint8_t>('?');
  SlotData(slot);  // raises when the record is gone
  const TRecordRef& ref = fields_[static_cast<size_t>(slot)];
  // After the check above the slot can only be in the template or in the list. ReplaceData sets
  // the length to exactly 112, even if a longer record had been read.
  TBaseRecordStorage& owner = ref.Place == TRecordRef::Where::Template ? template_ : *this;
  owner.ReplaceData(ref.Index, 112, payload);
}

// ---- Worksheet ----------------------------------------------------------------------------

std::span<const TDefaultRecordSpec> TRecordStorageSheet::Set() { return kSheetSet; }

// Follows the same rules as the globals: clear, add in list order, then point the slots at the
// finished template.
void TRecordStorageSheet::BuildDefaults() {
  Clear();
  FillBof(AddTemplateRecord(0x0809, 16), 0x0010);
  AddTemplateWord(0x000D, 1);
  AddTemplateWord(0x000C, 100);
  AddTemplateWord(0x000F, 1);
  AddTemplateWord(0x0011, 0);
  PutF64(AddTemplateRecord(0x0010, 8).Data, 0, 0.001);
  AddTemplateWord(0x005F, 1);
  AddTemplateWord(0x002B, 0);
  AddTemplateWord(0x002A, 0);
  AddTemplateWord(0x0082, 1);
  AddTemplateRecord(0x0080, 8);
  PutU16(AddTemplateRecord(0x0225, 4).Data, 2, 255);
  AddTemplateWord(0x0081, 0x04C1);
  AddTemplateRecord(0x8101, 0);
  AddTemplateRecord(0x8102, 0);
  AddTemplateRecord(0x8103, 0);
  AddTemplateWord(0x0083, 0);
  AddTemplateWord(0x0084, 0);
  TRecordBlock& setup = AddTemplateRecord(0x00A1, 34);
  // The eight words fill bytes 0 to 15 and the two doubles bytes 16 to 31; the last two of the 34
  // bytes stay zero.
  const uint16_t words[8] = {0, 100, 1, 1, 1, 0x06B6, 600, 600};
  for (size_t i = 0; i < 8; ++i) PutU16(setup.Data, 2 * i, words[i]);
  PutF64(setup.Data, 16, 0.5);
  PutF64(setup.Data, 24, 0.5);
  AddTemplateWord(0x0012, 0);
  AddTemplateWord(0x0055, 8);
  AddTemplateRecord(0x0200, 14);
  AddTemplateRecord(0x8104, 0);
  AddTemplateRecord(0x8105, 0);
  TRecordBlock& w2 = AddTemplateRecord(0x023E, 18);
  PutU16(w2.Data, 0, 0x04B6);
  PutU16(w2.Data, 6, 64);
  AddTemplateRecord(0x8106, 0);
  // Nine bytes precede the reference list and its single reference takes six, which gives the
  // length of 15. A different reference count would need a different length.
  TRecordBlock& sel = AddTemplateRecord(0x001D, 15);
  PutU8(sel.Data, 0, 3);
  PutU16(sel.Data, 1, 1);   // active row
  PutU16(sel.Data, 3, 1);   // active column
  PutU16(sel.Data, 5, 0);   // active reference
  PutU16(sel.Data, 7, 1);   // reference count
  PutU16(sel.Data, 9, 1);   // first row
  PutU16(sel.Data, 11, 1);  // last row
  PutU8(sel.Data, 13, 1);   // first column
  PutU8(sel.Data, 14, 1);   // last column
  AddTemplateRecord(0x000A, 0);
  PointFieldsAtTemplate();
}

// Mirrors the globals version with the sets exchanged: 0x003D, for example, belongs to the globals
// set alone and is appended as read, while 0x0012 is in both and is merged into this sheet's slot.
void TRecordStorageSheet::StoreDefault(uint32_t header, ByteSpan data) {
  const uint16_t id = HeaderId(header);
  if ((InSet(kSheetSet, id) && !IsPlaceholderId(id)) || (id & 0xFF) == 0x09) {
    MergeDefaultRecord(header, &data);
  } else if (InSet(kGlobalsSet, id) && !IsPlaceholderId(id)) {
    AddRecord(header, data);  // a globals default record met here: kept as read
  } else {
    Raise("[int] Unknown default record %.4X", {id});
  }
}

void TRecordStorageSheet::StorePlaceholder(uint16_t id) {
  if (id < kPlaceholderPageBreaks || id > kPlaceholderSheetFeatures)
    Raise("[int] Unknown int. default record %.4X", {id});
  MergeDefaultRecord(RecordHeaderValue(id, 0), nullptr);
}

void TRecordStorageSheet::MoveDefault(int index) {
  MoveDefaultTo(index, "[int] Unknown move default record %.4X");
}

// These accessors work on the record in place, in the template before it is moved and in the list
// afterwards, and raise if the slot has no record.
uint16_t TRecordStorageSheet::GetCalcMode() const { return SlotWord(SSlot(0x000D)); }
void TRecordStorageSheet::SetCalcMode(uint16_t v) { SetSlotWord(SSlot(0x000D), v); }
uint16_t TRecordStorageSheet::GetCalcCount() const { return SlotWord(SSlot(0x000C)); }
void TRecordStorageSheet::SetCalcCount(uint16_t v) { SetSlotWord(SSlot(0x000C), v); }
uint16_t TRecordStorageSheet::GetRefMode() const { return SlotWord(SSlot(0x000F)); }
void TRecordStorageSheet::SetRefMode(uint16_t v) { SetSlotWord(SSlot(0x000F), v); }
bool TRecordStorageSheet::IsIteration() const { return SlotIsOne(SSlot(0x0011)); }
void TRecordStorageSheet::SetIteration(bool v) { SetSlotWord(SSlot(0x0011), v); }
bool TRecordStorageSheet::IsSaveRecalc() const { return SlotIsOne(SSlot(0x005F)); }
void TRecordStorageSheet::SetSaveRecalc(bool v) { SetSlotWord(SSlot(0x005F), v); }
// The double needs 8 bytes, which the least length in the set guarantees even when a shorter
// record was read.
double TRecordStorageSheet::GetDelta() const { return GetF64(SlotData(SSlot(0x0010)), 0); }
void TRecordStorageSheet::SetDelta(double v) { PutF64(SlotData(SSlot(0x0010)), 0, v); }
bool TRecordStorageSheet::IsPrintHeaders() const { return SlotIsOne(SSlot(0x002A)); }
void TRecordStorageSheet::SetPrintHeaders(bool v) { SetSlotWord(SSlot(0x002A), v); }
bool TRecordStorageSheet::IsPrintGridLines() const { return SlotIsOne(SSlot(0x002B)); }
void TRecordStorageSheet::SetPrintGridLines(bool v) { SetSlotWord(SSlot(0x002B), v); }
bool TRecordStorageSheet::IsHCenter() const { return SlotIsOne(SSlot(0x0083)); }
void TRecordStorageSheet::SetHCenter(bool v) { SetSlotWord(SSlot(0x0083), v); }
bool TRecordStorageSheet::IsVCenter() const { return SlotIsOne(SSlot(0x0084)); }
void TRecordStorageSheet::SetVCenter(bool v) { SetSlotWord(SSlot(0x0084), v); }
MutableByteSpan TRecordStorageSheet::SetupData() { return SlotData(SSlot(0x00A1)); }
uint16_t TRecordStorageSheet::GetWsBool() const { return SlotWord(SSlot(0x0081)); }
void TRecordStorageSheet::SetWsBool(uint16_t v) { SetSlotWord(SSlot(0x0081), v); }
uint16_t TRecordStorageSheet::GetDefColWidth() const { return SlotWord(SSlot(0x0055)); }
void TRecordStorageSheet::SetDefColWidth(uint16_t v) { SetSlotWord(SSlot(0x0055), v); }
MutableByteSpan TRecordStorageSheet::DefaultRowHeightData() { return SlotData(SSlot(0x0225)); }
MutableByteSpan TRecordStorageSheet::DimensionsData() { return SlotData(SSlot(0x0200)); }
// A record read with fewer than 18 bytes has been filled up from the default, so offsets up to 17
// exist here.
MutableByteSpan TRecordStorageSheet::Window2Data() { return SlotData(SSlot(0x023E)); }
MutableByteSpan TRecordStorageSheet::SelectionData() { return SlotData(SSlot(0x001D)); }
void TRecordStorageSheet::SetProtect(bool v) { SetSlotWord(SSlot(0x0012), v); }
MutableByteSpan TRecordStorageSheet::BofData() { return SlotData(SSlot(0x0809)); }
MutableByteSpan TRecordStorageSheet::GutsData() { return SlotData(SSlot(0x0080)); }

}  // namespace korvane
