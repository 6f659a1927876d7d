// schedule/xml_escape.h: text put into the SVG and HTML that the engine
// writes.
#ifndef PGKSI_SCHEDULE_XML_ESCAPE_H_
#define PGKSI_SCHEDULE_XML_ESCAPE_H_

#include <string>

namespace pgksi::payroll {

// `text` with &, <, >, " and ' escaped, for XML and HTML alike, in element
// content and in attribute values.
std::string XmlEscape(const std::string& text);

}  // namespace pgksi::payroll

#endif  // PGKSI_SCHEDULE_XML_ESCAPE_H_
