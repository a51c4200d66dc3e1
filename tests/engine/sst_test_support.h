// Plain record files for the shared-string tests: a BIFF4 BOF first, then the SST record.
#pragma once

#include <gtest/gtest.h>

#include "engine/sst.h"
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

// The table written as a plain record file behind a BIFF4 BOF.
inline Bytes WriteTable(TSST2& sst) {
  static const Bytes bof = {0x09, 0x04, 6, 0, 0, 0, 0x10, 0, 0, 0};
  Bytes out;
  TXLSStream s;
  s.SetTargetStream(&out);
  s.OpenWrite({}, xvExcel40);
  s.WriteRaw(bof);
  sst.WriteSST(s);
  s.Close();
  return out;
}

}  // namespace korvane
