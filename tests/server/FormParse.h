// Reads form writer output with Python's html.parser: every select with
// its options (value attribute or none, selected flag, text) as lines
// "name|value|selected|text", the value "-" when the option has none.
#ifndef TESTS_SERVER_FORMPARSE_H_
#define TESTS_SERVER_FORMPARSE_H_

#include <string>

#include "maillib/PythonOracle.h"

namespace formparse {

// Hands the page and the script to oracle::RunPython and returns its result; ok is passed through.
// An option with value 1, selected, and text One in a select named a gives "a|1|1|One". A page
// without options gives a single line break.
inline std::string ParseSelects(const std::string& html, bool* ok) {
    // An option is held open in self.opt while its text arrives in pieces, and flush writes it out
    // at the next option, at an end tag or at the end of input, so unclosed options count too. A
    // new select flushes before it changes the name, which keeps the last option with its own
    // select. Input is decoded as cp932, output is UTF-8.
    static const char* const kScript =
        "import sys, html.parser\n"
        "class P(html.parser.HTMLParser):\n"
        "  def __init__(self):\n"
        "    super().__init__(convert_charrefs=True)\n"
        "    self.name = None; self.opt = None; self.out = []\n"
        "  def flush(self):\n"
        "    if self.opt is not None:\n"
        "      v, s, t = self.opt\n"
        "      self.out.append('%s|%s|%d|%s' % (self.name, v, s, t.strip()))\n"
        "      self.opt = None\n"
        "  def handle_starttag(self, tag, attrs):\n"
        "    a = dict(attrs)\n"
        "    if tag == 'select':\n"
        "      self.flush(); self.name = a.get('name')\n"
        "    elif tag == 'option':\n"
        "      self.flush()\n"
        "      v = a['value'] if 'value' in a else '-'\n"
        "      self.opt = (v, 1 if 'selected' in a else 0, '')\n"
        "  def handle_endtag(self, tag):\n"
        "    if tag in ('select', 'option'): self.flush()\n"
        "    if tag == 'select': self.name = None\n"
        "  def handle_data(self, data):\n"
        "    if self.opt is not None:\n"
        "      v, s, t = self.opt; self.opt = (v, s, t + data)\n"
        "p = P()\n"
        "p.feed(open(sys.argv[1], 'rb').read().decode('cp932'))\n"
        "p.close(); p.flush()\n"
        "sys.stdout.buffer.write(('\\n'.join(p.out) + '\\n').encode('utf-8'))\n";
    return oracle::RunPython(kScript, html, ok);
}

}  // namespace formparse

#endif  // TESTS_SERVER_FORMPARSE_H_
