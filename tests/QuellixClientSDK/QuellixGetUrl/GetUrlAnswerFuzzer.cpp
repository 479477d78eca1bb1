// Every parser of gateway answers, chosen by the first byte.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "common/QuellixGetUrl/GetUrlParse.h"
#include "common/ZanLog.h"

// Feeds one input to one parser. The first byte picks the parser by its remainder modulo 17, so 27
// selects case 10, the device pages, and the rest is the answer text. Results start zeroed, and a
// list total outside its capacity is turned into a crash, which the fuzzer reports.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A static initialiser runs once per process, so logging is switched off before the first input
  // is parsed and not again for each one.
  static bool quiet = [] {
    SetLogLevel(LS_NONE);
    return true;
  }();
  (void)quiet;
  if (size < 1) return 0;
  // The fuzzer's buffer has no terminating zero, and the parsers take C strings, so the text is
  // copied. A zero byte inside the input ends the text early.
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* a = text.c_str();
  switch (data[0] % 17) {
    case 0: {
      _AuthCode r{};
      geturl::ParsePasswordLogin(a, &r);
      break;
    }
    case 1: {
      _AuthCode r{};
      geturl::ParseOauthLogin(a, &r);
      break;
    }
    case 2: {
      _AuthCode r{};
      ParseIotToken(a, &r);
      break;
    }
    case 3:
      geturl::ParseAccountRegion(a);
      break;
    case 4: {
      _AEPAuthInfo r{};
      geturl::ParseAEPAuth(a, &r);
      break;
    }
    case 5: {
      std::unique_ptr<_ZRKTokenInfo> r(new _ZRKTokenInfo{});
      geturl::ParseZRKToken(a, r.get());
      break;
    }
    case 6:
    case 7:
    case 8:
    case 9: {
      std::unique_ptr<_URLInfo> r(new _URLInfo{});
      if (data[0] % 17 == 6) geturl::ParseLiveUrl(a, r.get());
      if (data[0] % 17 == 7) geturl::ParseTalkUrl(a, r.get());
      if (data[0] % 17 == 8) geturl::ParseCloudVodUrl(a, r.get());
      if (data[0] % 17 == 9) geturl::ParseLocalVodUrl(a, r.get());
      break;
    }
    case 10:
    case 11: {
      std::unique_ptr<_DeviceList> r(new _DeviceList{});
      // Carries the paging state from the first page to the second, so it must live outside the
      // loop.
      geturl::DevicePaging p;
      // Two pages through the same record, as the listing does.
      for (int i = 0; i < 2; ++i) {
        if (data[0] % 17 == 10)
          geturl::ParseDevicePage(a, r.get(), &p);
        else
          geturl::ParseSubDevicePage(a, r.get(), &p);
      }
      if (r->total < 0 || r->total > 1024) __builtin_trap();
      break;
    }
    case 12:
    case 13: {
      std::unique_ptr<_RecordList> r(new _RecordList{});
      // Entries pile up in one record across the passes: 100 per page would come to 600 and press
      // against the limit of 512 checked below.
      for (int i = 0; i < 6; ++i) {
        if (data[0] % 17 == 12)
          geturl::ParseCardRecords(a, r.get());
        else
          geturl::ParseCloudRecordPage(a, r.get(), i);
      }
      if (r->total < 0 || r->total > 512) __builtin_trap();
      break;
    }
    case 14: {
      _MonthRecord r{};
      geturl::ParseMonthRecord(a, &r);
      break;
    }
    case 15: {
      std::unique_ptr<_EventList> r(new _EventList{});
      for (int i = 0; i < 6; ++i) geturl::ParseEventPage(a, r.get());
      if (r->total < 0 || r->total > 512) __builtin_trap();
      break;
    }
    case 16: {
      std::unique_ptr<_BatchDownloadPicInfo> r(new _BatchDownloadPicInfo{});
      geturl::ParsePictures(a, r.get());
      _TriggerPicInfo t{};
      geturl::ParseTriggerPicture(a, &t);
      break;
    }
  }
  return 0;
}
