// XML documents as the collector reads them: the child elements of the root, each with the
// texts of its own child elements.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qorv::platform {

struct XmlElement {
  std::string name;                                          // the element's name
  std::vector<std::pair<std::string, std::string>> fields;   // child element name, its text (UTF-8)
  // The text of the first child of that name; "" when none.
  std::string field(const std::string& child) const;
};

// Parses the file; no DTD is processed and no entity outside the document is read. False with
// the parser's message in *err when the file cannot be read or is not well formed.
bool xml_root_children(const std::string& path, std::vector<XmlElement>& out, std::string* err);

}  // namespace qorv::platform
