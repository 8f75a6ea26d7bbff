/*
 * Turns a parse into a single string, so that a test can compare the whole sequence of events at
 * once. ParseTrace connects a recording handler to a parser and runs it over the text; each
 * callback formats its arguments and passes them to Add, which appends the event and answers
 * whether parsing goes on. A syntax error ends the string with its code.
 */
#ifndef TESTS_SERVER_HTMLTESTSUPPORT_H_
#define TESTS_SERVER_HTMLTESTSUPPORT_H_

// A parse-event recorder for the HTML parser tests and the sanitizer's
// oracles: every event as one line of a trace.

#include <string>

#include "VESKTools/HServerException.h"
#include "VESKTools/HStringInputIterator.h"
#include "server/HHtmlParser.h"

class TraceHandler : public HHtmlParseEventHandler {
public:
    std::string trace;
    // Event after which the handler answers false ("" never).
    std::string stopAt;

    bool OnStartDocument(HHtmlParser&, const HString& text) override {
        return Add("doc(" + Str(text) + ")", "doc");
    }
    bool OnXmlDeclaration(HHtmlParser&, const HString& v, const HString& e,
                          const HString& s) override {
        return Add("xml(" + Str(v) + "," + Str(e) + "," + Str(s) + ")", "xml");
    }
    bool OnDocType(HHtmlParser&, const HString& root, const HString& sys,
                   const HString& pub) override {
        return Add("doctype(" + Str(root) + "," + Str(sys) + "," + Str(pub) + ")", "doctype");
    }
    bool OnCData(HHtmlParser&, const HString& text) override {
        return Add("cdata(" + Str(text) + ")", "cdata");
    }
    bool OnComment(HHtmlParser&, const HString& text) override {
        return Add("comment(" + Str(text) + ")", "comment");
    }
    // Attributes are written in the order the map yields them, which need not be the order in the
    // source, so a trace with several attributes depends on the map.
    bool OnStartTag(HHtmlParser&, const HString& name, HHashMapStringToString& attrs) override {
        std::string line = "start(" + Str(name);
        HPosition pos = attrs.GetStartPosition();
        while (pos != nullptr) {
            HString key, value;
            attrs.GetNextAssoc(pos, key, value);
            line += " " + Str(key) + "=" + Str(value);
        }
        return Add(line + ")", "start");
    }
    bool OnEndTag(HHtmlParser&, const HString& name) override {
        return Add("end(" + Str(name) + ")", "end");
    }
    bool OnText(HHtmlParser&, const HString& text) override {
        return Add("text(" + Str(text) + ")", "text");
    }
    bool OnEndDocument(HHtmlParser&) override { return Add("eod", "eod"); }

private:
    // The length is passed along, so NUL characters inside the text stay in the trace.
    static std::string Str(const HString& s) { return std::string(s.GetText(), s.GetLength()); }
    // The event is appended before the stop check, so the event that stops the parse is still the
    // last one in the trace. The kinds passed in are non-empty, so an empty stopAt matches none.
    bool Add(const std::string& line, const char* kind) {
        if (!trace.empty()) trace += " ";
        trace += line;
        return stopAt != kind;
    }
};

// The trace of parsing text, or "!<code>" appended after the events
// delivered before a syntax error.
inline std::string ParseTrace(const std::string& text, const std::string& stopAt = "") {
    TraceHandler handler;
    handler.stopAt = stopAt;
    HHtmlParser parser;
    parser.SetHandler(&handler);
    // The iterator is given a pointer and a length, so the text may contain NUL characters.
    HStringInputIterator it(text.data(), static_cast<int32_t>(text.size()));
    try {
        parser.Parse(nullptr, it);
    } catch (const HServerException& e) {
        // The separating space is left out when nothing was recorded: code 7 alone gives "!7", and
        // after one event "text(a) !7".
        return handler.trace + (handler.trace.empty() ? "!" : " !") + std::to_string(e.GetCode());
    }
    return handler.trace;
}

#endif  // TESTS_SERVER_HTMLTESTSUPPORT_H_
