// The root's children through pugixml (which resolves no external entity).
#include "platform/xml/xml_children.h"

#include <pugixml.hpp>

namespace qorv::platform {

// The scan stops at the first match, so repeated child names yield the earliest one. A missing
// child and an empty one both give "".
std::string XmlElement::field(const std::string& child) const {
  for (const auto& [n, v] : fields)
    if (n == child) return v;
  return {};
}

bool xml_root_children(const std::string& path, std::vector<XmlElement>& out, std::string* err) {
  // Clearing first means a failed load leaves no rows from an earlier call.
  out.clear();
  pugi::xml_document doc;
  const pugi::xml_parse_result res = doc.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
  if (!res) {
    if (err) *err = std::string(res.description()) + " at offset " + std::to_string(res.offset);
    return false;
  }
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element) continue;
    XmlElement e;
    e.name = c.name();
    // text().get() returns only the first text directly inside the element, not that of deeper
    // elements.
    for (pugi::xml_node f = c.first_child(); f; f = f.next_sibling())
      if (f.type() == pugi::node_element) e.fields.emplace_back(f.name(), f.text().get());
    out.push_back(std::move(e));
  }
  return true;
}

}  // namespace qorv::platform
