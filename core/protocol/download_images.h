// The record images that the downloads send: the settings and server records with their stored
// passwords replaced by the mask, the server table with the collector's version, small values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/tdatetime.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

// The Integer of the server table image that carries the collector's full version (slot 30's
// completed_count() in the copy; the live table keeps its own value).
constexpr size_t kServtableVersionOffset = 26084;

// tsetrec (2,200 bytes) with smtp_password() and vendor_ftp_password() holding the mask.
std::string masked_settings_image(const tsetrec& rec);
// tservrec (848 bytes) with password() holding the mask.
std::string masked_server_image(const tservrec& rec);
// The 31 records (26,288 bytes), each password() the mask, and versionnumfull at byte 26,084.
std::string masked_server_table_image(const tservtable& table, int32_t versionnumfull);

// Little-endian Integer (4 bytes), TDateTime (8 bytes) and Integer arrays.
std::string int32_image(int32_t v);
std::string datetime_image(platform::TDateTime t);
std::string int32_array_image(std::span<const int32_t> values);

// `localerec` (54 bytes) of the format settings.
std::string locale_image(const platform::FormatSettings& fs);

}  // namespace qorv::core
