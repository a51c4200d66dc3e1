// Opening a plain record file (a BIFF4 BOF first) and stepping to the record behind the BOF,
// where the shared-string tests put their SST record.
#pragma once

#include <gtest/gtest.h>

#include "engine/xls_stream.h"
#include "platform/bytes.h"

namespace korvane {

// Opens span (which must outlive s) and reads the header of the second record into h.
inline void OpenAtSecondRecord(TXLSStream& s, const ByteSpan& span, TBiffRecordHeader& h) {
  s.SetSourceStream(&span);
  ASSERT_EQ(s.OpenRead({}), xvExcel40);
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
  Bytes skip(h.Length);
  s.ReadBytes(skip.data(), skip.size());
  ASSERT_EQ(s.ReadRecordHeader(h), 4u);
}

}  // namespace korvane
