#include "portals/admin_reports.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "portals/html_page.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {

std::string lower_ext(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string e(name.substr(dot + 1));
  for (char& c : e)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return e;
}

}  // namespace

std::string render_daily_list(const core::WorkTable& g) {
  std::string h = "<h2 class=\"title\" id=\"t4title\">Daily reports (Click one to display)</h2>";
  h += "<table class=\"grid replist\" id=\"t4iwgrid\"><thead><tr><th>Single server reports</th><th>Consolidated "
       "reports</th></tr></thead><tbody>";
  for (int r = 1; r <= kDailyListRows; ++r) {
    h += "<tr>";
    for (int c = 0; c < 2; ++c) {
      const std::string text = r - 1 < g.row_count() ? g.cell(c, r - 1) : std::string();
      if (daily_report_name(g, r, c).empty()) {
        h += "<td>" + html_escape(text) + "</td>";
      } else {
        h += "<td><a href=\"/reports/daily/" + std::to_string(r) + "/" + std::to_string(c) +
             "\" target=\"_blank\" rel=\"noopener\">" + html_escape(text.empty() ? std::string("(no date)") : text) +
             "</a></td>";
      }
    }
    h += "</tr>";
  }
  h += "</tbody></table>";
  return h;
}

std::string daily_report_name(const core::WorkTable& g, int row, int col) {
  if (row < 1 || row > kDailyListRows || col < 0 || col > 1 || row - 1 >= g.row_count() || g.col_count() < 4) return "";
  return g.cell(col + 2, row - 1);
}

std::vector<std::string> saved_report_names(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!l.empty()) out.emplace_back(l);
    pos = end + 1;
  }
  return out;
}

std::string render_saved_list(const std::vector<std::string>& names) {
  std::string h = "<h2 class=\"title\" id=\"t5title\">Saved reports (Click one to display)</h2>";
  h += "<table class=\"grid replist\" id=\"t5iwgrid\"><thead><tr><th>Saved reports</th></tr></thead><tbody>";
  for (size_t i = 0; i < names.size(); ++i)
    h += "<tr><td><a href=\"/reports/saved/" + std::to_string(i) + "\" target=\"_blank\" rel=\"noopener\">" +
         html_escape(names[i]) + "</a></td></tr>";
  h += "</tbody></table>";
  return h;
}

bool is_report(std::string_view bytes) {
  return !bytes.empty() && bytes != std::string_view("OK", 2) && bytes != std::string_view("OK\0", 3);
}

std::string plain_file_name(std::string_view name) {
  // The last part of a path only; a name of dots alone is no name.
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string out;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    out += ok ? c : '_';
  }
  if (std::all_of(out.begin(), out.end(), [](char c) { return c == '.'; })) out = "report";
  return out;
}

namespace {

// A large report from the collector's socket as the answer's body; its first bytes were read to
// decide on it. A thread of its own reads the rest as fast as the collector sends it, so that a
// browser that takes its time never holds the exchange past its deadline (the collector's and
// the portal's): what the browser has not taken yet waits in memory, at most the report.
class ReportBody : public BodyStream {
 public:
  ReportBody(std::unique_ptr<PortalReply> reply, std::string head, PortalTrace& trace, std::string name)
      : reply_(std::move(reply)), size_(reply_->size()), trace_(trace), name_(std::move(name)) {
    Piece h{std::make_unique<char[]>(head.size()), head.size(), head.size()};
    std::memcpy(h.data.get(), head.data(), head.size());
    pieces_.push_back(std::move(h));
    reader_ = std::thread([this] { read_all(); });
  }
  ~ReportBody() override {
    {
      std::lock_guard<std::mutex> l(mu_);
      stop_ = true;
    }
    reader_.join();
  }

  size_t size() const override { return size_; }

  size_t read(char* buf, size_t n) override {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return !pieces_.empty() || ended_; });
    if (pieces_.empty()) return 0;
    Piece& front = pieces_.front();
    const size_t k = std::min(n, front.len - at_);
    std::memcpy(buf, front.data.get() + at_, k);
    at_ += k;
    if (at_ == front.len) {
      // Its room goes back to the reader: the next pieces reuse pages already touched.
      if (front.room == kPiece) spare_.push_back(std::move(front.data));
      pieces_.pop_front();
      at_ = 0;
    }
    return k;
  }

 private:
  static constexpr size_t kPiece = 1u << 20;
  struct Piece {
    std::unique_ptr<char[]> data;
    size_t len = 0;   // bytes read into it
    size_t room = 0;  // its size
  };

  void read_all() {
    for (;;) {
      Piece piece;
      {
        std::lock_guard<std::mutex> l(mu_);
        if (stop_) break;
        if (!spare_.empty()) {
          piece.data = std::move(spare_.back());
          spare_.pop_back();
        }
      }
      if (!piece.data) piece.data.reset(new char[kPiece]);  // not cleared: only what is read is given
      piece.room = kPiece;
      piece.len = reply_->read_into(piece.data.get(), kPiece);
      if (piece.len == 0) break;
      std::lock_guard<std::mutex> l(mu_);
      pieces_.push_back(std::move(piece));
      cv_.notify_one();
    }
    // The exchange goes back as soon as the last byte came; one that ended early is told.
    reply_->finish();
    if (reply_->received() < size_)
      trace_.dotrace("report cut short : " + name_ + " (" + std::to_string(reply_->received()) + " of " +
                     std::to_string(size_) + " bytes, reply " + std::to_string(reply_->retcode()) + ")");
    std::lock_guard<std::mutex> l(mu_);
    ended_ = true;
    cv_.notify_one();
  }

  std::unique_ptr<PortalReply> reply_;
  const size_t size_;
  PortalTrace& trace_;
  const std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Piece> pieces_;        // read from the collector, not yet taken; guarded by mu_
  std::vector<std::unique_ptr<char[]>> spare_;  // taken pieces' room (kPiece each); guarded by mu_
  size_t at_ = 0;                   // taken of the first piece
  bool ended_ = false;              // the reader is done; guarded by mu_
  bool stop_ = false;               // the answer is dropped; guarded by mu_
  std::thread reader_;
};

}  // namespace

std::optional<WebResponse> fetch_report(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred,
                                        const char* sub, const std::string& name) {
  std::unique_ptr<PortalReply> r = client.open("X", "Z", sub, name, "", &cred);
  // Four bytes are more than "OK" and its NUL: with them (and reply code 0) it is a report.
  std::string bytes;
  if (!r->failed()) {
    bytes.resize(std::min<size_t>(r->size(), 4));
    bytes.resize(r->read_into(bytes.data(), bytes.size()));
  }
  if (bytes.size() == 4 && r->retcode() == 0 && r->size() > kStreamedReport)
    return report_response(name, std::make_shared<ReportBody>(std::move(r), std::move(bytes), trace, name));
  // The rest now, and the checks on all of it.
  if (!r->failed() && bytes.size() == std::min<size_t>(r->size(), 4)) {
    const size_t head = bytes.size();
    bytes.resize(r->size());
    bytes.resize(head + r->read_into(bytes.data() + head, bytes.size() - head));
  }
  r->finish();
  if (r->retcode() != 0 || !is_report(bytes)) {
    trace.dotrace("report not found : " + name + " (reply " + std::to_string(r->retcode()) + ")");
    return std::nullopt;
  }
  return report_response(name, std::move(bytes));
}

WebResponse report_response(const std::string& name, std::shared_ptr<BodyStream> body) {
  WebResponse w = report_response(name, std::string());
  w.stream = std::move(body);
  return w;
}

WebResponse report_response(const std::string& name, std::string bytes) {
  WebResponse w;
  const std::string ext = lower_ext(name);
  if (ext == "htm" || ext == "html") {
    // Report pages carry scripts and TSM text: an opaque origin keeps them from the portal's
    // pages and cookie.
    w.content_type = "text/html; charset=windows-1252";
    w.headers.emplace_back("Content-Security-Policy", "sandbox allow-scripts allow-popups");
    w.headers.emplace_back("X-Content-Type-Options", "nosniff");
    w.headers.emplace_back("Referrer-Policy", "no-referrer");
    w.headers.emplace_back("Cache-Control", "no-store");
    w.headers.emplace_back("X-Frame-Options", "DENY");
  } else {
    if (ext == "pdf") w.content_type = "application/pdf";
    else if (ext == "xlsx") w.content_type = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
    else if (ext == "rtf") w.content_type = "application/rtf";
    else if (ext == "csv") w.content_type = "text/csv; charset=windows-1252";
    else w.content_type = "application/octet-stream";
    w.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + plain_file_name(name) + "\"");
  }
  w.body = std::move(bytes);
  return w;
}

}  // namespace qorv::portals
