// Property: any bytes either decode to an entry or are refused with a message; a decoded entry
// encodes to one record whose numbers read back unchanged, and from then on the round trip is exact.
#include "stores/entry_file.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace velmora::stores;

namespace {

void check(bool condition) {
    if (!condition)
        __builtin_trap();
}

} // namespace

namespace {

void checkRecords(std::string_view bytes) {
    const EntryFileRead read = decodeEntryFile(bytes);
    check(read.ok() == read.error.empty());
    check(read.ok() || bytes.size() % kEntryRecordSize != 0 || bytes.empty() ||
          static_cast<unsigned char>(bytes[bytes.size() - kEntryRecordSize + 1542]) > 2);
    if (!read.ok())
        return;
    check(read.server->Class <= 2);
    check(read.server->ServerType < kServerTypeCount);
    const std::string record = encodeEntryRecord(*read.server, true);
    check(record.size() == kEntryRecordSize);
    const EntryFileRead again = decodeEntryFile(record);
    check(again.ok());
    // Latin-1 texts grow when converted and may be cut again; the numbers and flags never change.
    check(again.server->Port == read.server->Port && again.server->Class == read.server->Class &&
          again.server->ServerType == read.server->ServerType &&
          again.server->Access == read.server->Access &&
          again.server->KeepFileDate == read.server->KeepFileDate &&
          again.server->SVNEnabled == read.server->SVNEnabled);
    check(decodeEntryFile(encodeEntryRecord(*again.server, true)).server == again.server);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkRecords(bytes);
    // Random sizes seldom make whole records: the same bytes filled up to one also reach the fields.
    std::string filled(bytes);
    filled.resize((size / kEntryRecordSize + 1) * kEntryRecordSize, '\0');
    checkRecords(filled);
    return 0;
}
