/*
 * Sorts reply codes into failures and answers, and words a failure for the reader. The code alone
 * decides; the server's name is only put into the text.
 */
#include "portals/outage_text.h"

#include "core/wire/wire_format.h"
#include "platform/text/cp1252.h"
#include "portals/html_escape.h"
#include "portals/portal_client.h"

namespace qorv::portals {

bool is_outage(int32_t rc) {
  switch (rc) {
    case core::kClientNoConnection:      // -1
    case kRequestTooLong:                // 9991
    case core::kClientHeaderUnreadable:  // 9992
    case core::kClientNoReply:           // 9993
    case 9994: case 9995: case 9998: case 9999:
    case 10: case 610: case 109:
      return true;
    default:
      // The codes 9984 to 9989 have no wording of their own, so 9985 reads "The request failed,
      // reply code 9985."
      return rc >= 9984 && rc <= 9989;
  }
}

// Narrower than "not an outage": a refusal such as 53 fails both tests.
bool is_rows_answer(int32_t rc) { return rc == 0 || rc == 11; }

std::string outage_text(int32_t rc, const std::string& server) {
  // A single blank also counts as no server, so the sentence never ends up with an empty name.
  const std::string who = server.empty() || server == " " ? "The TSM server" : "The TSM server " + server;
  switch (rc) {
    case core::kClientNoConnection: return "The collector does not answer. Try again later.";
    case core::kClientHeaderUnreadable: return "The collector's answer could not be read. Try again later.";
    case core::kClientNoReply: return "No answer within 60 seconds. Try again later.";
    case kRequestTooLong: return "The request is too long to be sent.";
    case 9994: return "The collector and this portal are at different version levels.";
    case 9995: return who + " is unknown to the collector.";
    case 9998: return who + " did not answer in time. Try again later.";
    case 9999: return who + " is not reachable. Try again later.";
    case 610: return "The collector is missing a file, run the collector installation once more.";
    default: return "The request failed, reply code " + std::to_string(rc) + ".";
  }
}

std::string outage_html(int32_t rc, const std::string& server) {
  // The escaping covers the finished sentence, because the server's name in it may hold markup
  // characters.
  return "<p class=\"outage\" role=\"alert\">" + html_escape(outage_text(rc, server)) + "</p>";
}

}  // namespace qorv::portals
