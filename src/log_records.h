// The records of a site's gate audit log and request log, as the admin API returns them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "record_shape.h"
#include "timestamp.h"

namespace quarnel {

/// One entry of a site's gate audit log; absent and null texts read as empty.
struct AuditEntry {
  std::optional<Timestamp> Ts;
  std::string Site;
  std::string Event;
  std::string Method;
  std::string Subject;
  std::string Ip;
  std::string UserAgent;
  std::string Detail;

  static const RecordShape<AuditEntry>& shape() {
    static const auto s = RecordShape<AuditEntry>()
                              .field("ts", &AuditEntry::Ts)
                              .field("site", &AuditEntry::Site)
                              .field("event", &AuditEntry::Event)
                              .field("method", &AuditEntry::Method)
                              .field("subject", &AuditEntry::Subject)
                              .field("ip", &AuditEntry::Ip)
                              .field("userAgent", &AuditEntry::UserAgent)
                              .field("detail", &AuditEntry::Detail);
    return s;
  }
};

/// One entry of a site's request log; absent and null texts read as empty.
struct RequestEntry {
  std::optional<Timestamp> Ts;
  std::string Method;
  std::string Host;
  std::string Path;
  std::string Query;
  int64_t Status = 0;
  int64_t Ms = 0;
  std::string Ip;
  std::string UserAgent;
  std::string Referer;
  std::string Access;
  std::string Subject;
  bool Bot = false;
  bool Nav = false;

  static const RecordShape<RequestEntry>& shape() {
    static const auto s = RecordShape<RequestEntry>()
                              .field("ts", &RequestEntry::Ts)
                              .field("method", &RequestEntry::Method)
                              .field("host", &RequestEntry::Host)
                              .field("path", &RequestEntry::Path)
                              .field("query", &RequestEntry::Query)
                              .field("status", &RequestEntry::Status)
                              .field("ms", &RequestEntry::Ms)
                              .field("ip", &RequestEntry::Ip)
                              .field("userAgent", &RequestEntry::UserAgent)
                              .field("referer", &RequestEntry::Referer)
                              .field("access", &RequestEntry::Access)
                              .field("subject", &RequestEntry::Subject)
                              .field("bot", &RequestEntry::Bot)
                              .field("nav", &RequestEntry::Nav);
    return s;
  }
};

}  // namespace quarnel
