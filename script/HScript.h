#ifndef SCRIPT_HSCRIPT_H_
#define SCRIPT_HSCRIPT_H_

// HScript, the page script: the one object that loads a page template into
// its root flow and runs it, writing the page to the output layer. It also
// keeps the run's list of loaded includes (shared by file-name text) and
// whether the server's page footer has been written: before the first
// top-level text that closes the body, else after the last item when the
// server wrote its own HTML header. The footer flag is never cleared, so a
// second page run of the process (an error page) writes no second footer.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "VESKTools/HPtrList.h"

class HScriptFlow;
class HScriptInclude;
class HStdioFile;

class HScript {
public:
    // The process's page script.
    static HScript& Instance();

    virtual ~HScript();
    HScript(const HScript&) = delete;
    HScript& operator=(const HScript&) = delete;

    // Runs the root flow's items; answers the first non-zero control code
    // (which ends the page), else 0.
    virtual int32_t Run();
    // Empties the root flow and the loaded-include list and parses the file
    // into the root flow ("files=" allowed); 0 when the parse reached the
    // end of the file. A syntax error (301) records the template line with
    // the server and is raised again.
    virtual int32_t Load(HStdioFile* file);

    HScriptFlow& GetRoot() { return *m_root; }
    bool IsFooterWritten() const { return m_footerWritten; }
    // Set when the footer was written, and by the System method that keeps
    // the footer off the page.
    void SetFooterWritten() { m_footerWritten = true; }

    // Includes loaded during this page run, in load order (not owned).
    HPtrList& GetLoadedIncludes() { return m_loadedIncludes; }
    // Queues an include loaded from its text form for compiling at the end
    // of the request.
    void AddPendingInclude(HScriptInclude* include);

    // Runs the page from its current compiled file; false when the caller
    // must run the text form (no file, stale or damaged).
    virtual bool RunCompiled(const char* name);
    // End of the request: writes the compiled file of the page (unless it
    // ran compiled) and of every include loaded from its text form.
    virtual void CompilePending(const char* pageName);
    bool RanCompiled() const { return m_ranCompiled; }
    // The include made from a compiled include record (created on the first
    // run of the record, owned by the page script until the run ends).
    HScriptInclude* CompiledInclude(const unsigned char* record, const char* name);
    // Drops the page image and the includes made from compiled records; the
    // server run calls it after emptying the sub map, whose bound subs point
    // into those images.
    void ReleaseCompiled();

    // Back to the start state (tests): empty root, no includes, footer
    // flag clear.
    void Reset();

private:
    HScript();

    std::unique_ptr<HScriptFlow> m_root;
    HPtrList m_loadedIncludes;
    bool m_footerWritten = false;
    bool m_ranCompiled = false;
    HPtrList m_pendingIncludes;  // HScriptInclude*, not owned
    std::vector<std::unique_ptr<unsigned char[]>> m_pageImages;
    std::vector<std::pair<const unsigned char*, std::unique_ptr<HScriptInclude>>> m_compiledIncludes;
};

// The loaded include whose file name text is exactly name, or null.
HScriptInclude* FindLoadedInclude(const char* name);
void ClearLoadedIncludes();

#endif  // SCRIPT_HSCRIPT_H_
