// `send_attachment`: one written report file mailed to a job's recipients, the outcome in the
// error and mail logs (it never fails towards its caller).
#pragma once
#include <string>

namespace qorv::reporting {

// filename is the file's path on disk; title the job's TITLE; recipients its MAIL (a comma
// list). Sends without the file when it does not exist (error-logged).
void send_attachment(const std::string& filename, const std::string& title, const std::string& recipients);

// The job's mail when its report file was not written: the title and why, no attachment.
void send_report_failure(const std::string& title, const std::string& recipients, const std::string& why);

// The content type a receiver sees for a report file, by its extension.
std::string report_content_type(const std::string& filename);

}  // namespace qorv::reporting
