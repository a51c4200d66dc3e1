// Fuzz target: the record stream over any input. Opens it as a compound document or plain
// record file, walks the records as the reader does (CONTINUE mode for the drawing group,
// FILEPASS with the default password, flagged strings), and encrypts what it read again.
// Only the engine's exception may leave the stream.
#include <cstddef>
#include <cstdint>

#include "engine/xls_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  ByteSpan input(data, size);
  try {
    TXLSStream s;
    s.SetSourceStream(&input);
    s.OpenRead("");
    TBiffRecordHeader h;
    Bytes buffer;
    Bytes copy;
    int records = 0;
    while (s.ReadRecordHeader(h) == 4 && records++ < 200000) {
      AppendU16(copy, h.Id);
      AppendU16(copy, h.Length);
      buffer.resize(h.Length);
      if (IsBofRecordId(h.Id)) {
        s.ReadNoDecryptAdvance(buffer.data(), h.Length);
      } else if (h.Id == kMsoDrawingGroupRecordId) {
        // Take twice the first part: the rest must come from continuation parts.
        s.ContinueModeOn();
        buffer.resize(2u * h.Length);
        try {
          s.ReadBytes(buffer.data(), buffer.size());
        } catch (const Exception&) {
        }
        s.ContinueModeOff();
        continue;
      } else if (h.Id == 0x0085 && h.Length >= 8) {
        s.ReadBytes(buffer.data(), 6);
        std::u16string name;
        s.ReadFlaggedChars(s.ReadByte(), name);
        continue;
      } else {
        s.ReadBytes(buffer.data(), h.Length);
      }
      AppendBytes(copy, buffer);
      if (h.Id == kFilePassRecordId && !s.Decrypting()) {
        try {
          s.SetPassword(buffer, u"VelvetSweatshop");
        } catch (const Exception&) {
        }
      }
    }
    (void)s.PeekRecordId();
    if (s.Decrypting()) {
      // Encrypting the clear records again must walk them without fault.
      TRc4Keystream keystream(TRc4KeyMaterial{1, 2, 3, 4, 5});
      try {
        ApplyRc4ToWorkbookStream(copy, FindFilePassEnd(copy), keystream);
      } catch (const Exception&) {
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
