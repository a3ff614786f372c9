// The SMTP client on libcurl: envelope, headers, the one-part or MIME message and the connection's
// status texts.
#include "core/mail/smtp_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/mail/mail_address.h"
#include "core/mail/quoted_printable.h"
#include "core/text/trim.h"
#include "platform/clock.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

void global_init() {
  // curl_global_init should run once before any handle is used; call_once also holds back other
  // threads until the first call is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter for the three libcurl types; the overload picks the matching free function.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// What the debug callback gathers during one send.
struct Session {
  SmtpClient* client = nullptr;
  // Set at the first connect text, so that on_connected fires at most once per send.
  bool connected = false;
  std::string last_refusal;  // the server's last 4xx or 5xx reply line
};

// Called by libcurl during curl_easy_perform. The data has a length and no terminating zero, and
// one call can carry several lines, so it is cut at each LF and trimmed of the CR. The return
// value must be 0.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* userp) {
  auto* s = static_cast<Session*>(userp);
  // Only libcurl's own texts and the server's replies: what we send (the login among it)
  // never leaves here.
  if (type != CURLINFO_TEXT && type != CURLINFO_HEADER_IN) return 0;
  std::string_view rest(data, size);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    const std::string line = header_safe(trim(rest.substr(0, lf)));
    rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
    if (line.empty()) continue;
    if (type == CURLINFO_HEADER_IN) {
      // A later refusal replaces an earlier one. Server replies are kept for the error text and do
      // not reach on_status.
      if (line[0] == '4' || line[0] == '5') s->last_refusal = line;
      continue;
    }
    if (s->client->on_status) s->client->on_status(line);
    // A prefix test on libcurl's own wording: if that text changes, on_connected is no longer
    // called.
    if (!s->connected && line.rfind("Connected to", 0) == 0) {
      s->connected = true;
      if (s->client->on_connected) s->client->on_connected();
    }
  }
  return 0;
}

// The host is put into a URL, so characters that would end the host part or start a login, query
// or fragment are refused. ":" is allowed for IPv6 addresses.
bool valid_host(const std::string& h) {
  if (h.empty()) return false;
  for (char c : h) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7f || std::strchr("/@?#\\\"<>", c) != nullptr) return false;
  }
  return true;
}

// "::1" becomes "[::1]", as a URL needs it to tell the address from the port; a host already in
// brackets stays as it is.
std::string url_host(const std::string& h) {
  if (h.find(':') != std::string::npos && h.front() != '[') return "[" + h + "]";
  return h;
}

// The whole message of a one-part mail, handed to libcurl as it reads (it escapes leading dots).
struct Upload {
  std::string data;
  size_t pos = 0;
};

// Hands out the next piece and moves pos on. With 100 bytes left and room for 64 it returns 64,
// then 36, then 0, which tells libcurl that the message is complete.
size_t read_upload(char* buf, size_t size, size_t n, void* userp) {
  auto* u = static_cast<Upload*>(userp);
  const size_t take = std::min(size * n, u->data.size() - u->pos);
  std::memcpy(buf, u->data.data() + u->pos, take);
  u->pos += take;
  return take;
}

// A file name for the Content-Disposition: no quotes, no line breaks.
std::string attachment_name(const std::string& n) {
  std::string out = header_safe(n);
  for (char& c : out)
    if (c == '"' || c == '\\') c = '_';
  return out;
}

}  // namespace

// Checks host, port, addresses and attachments first, so a bad value fails before a connection is
// made; one invalid recipient refuses the whole mail. *error is written only on failure. Each call
// makes its own libcurl handle, so no option or connection carries over to the next send.
bool SmtpClient::send(const MailMessage& msg, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const SmtpConfig& c = config;
  if (!valid_host(c.host)) return fail("invalid SMTP host : " + header_safe(c.host));
  if (c.port < 0 || c.port > 65535) return fail("invalid SMTP port : " + std::to_string(c.port));
  std::string why;
  const std::optional<std::string> from = mail_address_of(msg.from_address, &why);
  if (!from) return fail("sender: " + why);
  std::optional<std::string> reply;
  if (!trim(msg.reply_to).empty()) {
    reply = mail_address_of(msg.reply_to, &why);
    if (!reply) return fail("reply-to: " + why);
  }
  std::vector<std::string> rcpts;
  for (const std::string& r : msg.recipients) {
    std::optional<std::string> a = mail_address_of(r, &why);
    if (!a) return fail(why);
    rcpts.push_back(*a);
  }
  if (rcpts.empty()) return fail("no recipient");
  for (const MailAttachment& att : msg.attachments)
    if (!platform::file_exists(att.path)) return fail("attachment not found : " + att.path);

  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return fail("cannot create an SMTP session");
  CURL* h = curl.get();

  std::string url = "smtp://" + url_host(c.host) + ":" + std::to_string(c.port == 0 ? 25 : c.port) + "/";
  // libcurl takes the path of an SMTP URL as the name for EHLO or HELO, so it is escaped to stay
  // one path. Without it libcurl picks a name itself.
  if (!c.helo.empty()) {
    char* esc = curl_easy_escape(h, c.helo.data(), static_cast<int>(c.helo.size()));
    if (esc) url += esc;
    curl_free(esc);
  }
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp");
  // Keeps libcurl from using signals for timeouts, which matters in a program with threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_IPRESOLVE, c.ipv6 ? CURL_IPRESOLVE_V6 : CURL_IPRESOLVE_V4);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, c.connect_timeout_s);
  // There is no limit on the total time: a send is given up when it stays below 1 byte per second
  // for stall_timeout_s, so a large attachment may take as long as it keeps moving.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, c.stall_timeout_s);
  switch (c.tls) {
    case platform::MailTls::Off:
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
      break;
    case platform::MailTls::Opportunistic:
      // TRY goes on without TLS when the server does not offer it, and the certificate is not
      // checked. Verify below fails in both cases: ALL requires TLS, and 2L requires the
      // certificate to match the host name.
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
      break;
    case platform::MailTls::Verify:
      curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
      break;
  }
  if (c.auth) {
    curl_easy_setopt(h, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, c.password.c_str());
  }

  const std::string mail_from = "<" + *from + ">";
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, mail_from.c_str());
  std::unique_ptr<curl_slist, CurlDeleter> rcpt_list;
  for (const std::string& r : rcpts) {
    curl_slist* n = curl_slist_append(rcpt_list.get(), ("<" + r + ">").c_str());
    if (!n) return fail("out of memory");
    // curl_slist_append returns the head of the same list, so the old pointer is released before
    // reset; otherwise reset would free nodes still in use. If the append fails, rcpt_list still
    // owns the old list.
    rcpt_list.release();
    rcpt_list.reset(n);
  }
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, rcpt_list.get());

  std::vector<std::string> headers;
  headers.push_back("Date: " + rfc5322_date(platform::now()));
  headers.push_back("From: " + encode_header_text(msg.from_name, 6) + " <" + *from + ">");
  if (reply) headers.push_back("Reply-To: <" + *reply + ">");
  std::string to = "To: ";
  for (size_t i = 0; i < rcpts.size(); ++i) to += (i ? ", " : "") + rcpts[i];
  headers.push_back(to);
  headers.push_back("Subject: " + encode_header_text(msg.subject, 9));
  headers.push_back("Message-ID: " + make_message_id(*from));
  // Must come before quoted_printable, which would encode a lone LF as "=0A" instead of leaving a
  // line break.
  const std::string body = crlf_lines(msg.body);
  const std::string type = (msg.content_type == "text/plain" ? "text/plain" : "text/html") +
                           std::string("; charset=windows-1252");
  // These three are declared outside the branches because libcurl keeps only pointers to them, and
  // they must live until curl_easy_perform returns.
  std::unique_ptr<curl_slist, CurlDeleter> header_list;
  std::unique_ptr<curl_mime, CurlDeleter> mime;
  Upload upload;
  if (msg.multipart || !msg.attachments.empty()) {
    for (const std::string& line : headers) {
      curl_slist* n = curl_slist_append(header_list.get(), line.c_str());
      if (!n) return fail("out of memory");
      header_list.release();
      header_list.reset(n);
    }
    // With a MIME post libcurl writes MIME-Version and the multipart Content-Type itself, so the
    // list carries just the common headers.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    mime.reset(curl_mime_init(h));
    curl_mimepart* part = curl_mime_addpart(mime.get());
    curl_mime_data(part, body.data(), body.size());
    curl_mime_type(part, type.c_str());
    curl_mime_encoder(part, "quoted-printable");
    for (const MailAttachment& att : msg.attachments) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_filedata(p, att.path.c_str());
      curl_mime_filename(p, attachment_name(att.name).c_str());
      curl_mime_type(p, header_safe(att.content_type).c_str());
      curl_mime_encoder(p, "base64");
    }
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else {
    // One body and nothing attached: the message is that one part, of its own content type.
    for (const std::string& line : headers) upload.data += line + "\r\n";
    upload.data += "MIME-Version: 1.0\r\nContent-Type: " + type +
                   "\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    // The empty line written just before separates headers from body.
    upload.data += quoted_printable(body);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(h, CURLOPT_READDATA, &upload);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  }

  Session session;
  session.client = this;
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &session);
  // Without VERBOSE libcurl does not call the debug function, and status texts, on_connected and
  // last_refusal would stay empty.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) return true;
  // The buffer starts with a zero byte, so a non-zero first byte means libcurl wrote a detailed
  // text; otherwise the general text for the code is used.
  std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  // The server's own words on a refusal (4xx or 5xx), for the mail log and the event log.
  const std::string& r = session.last_refusal;
  // Added only if not already contained: "RCPT failed: 550" becomes "RCPT failed: 550 (550 no such
  // user)".
  if (!r.empty() && text.find(r) == std::string::npos) text += " (" + r + ")";
  return fail(header_safe(text));
}

}  // namespace qorv::core
