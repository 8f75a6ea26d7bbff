#!/usr/bin/env python3
"""Loads sanitizer outputs in headless chromium and checks them with html5lib.

Usage: sanitizer_browser.py DIR [--offline]

DIR holds out-<n> files, each the Shift_JIS bytes of one sanitizer output.
The outputs are placed, PER_PAGE at a time one after the other, in a page
shell (page-<n>.html; every output closes what it opens, and the checks
cover the whole body) whose head replaces
alert, confirm and prompt by a marker and, after load and again after one
innerHTML re-serialisation of the body, writes a report of elements outside
the allow list, attributes beginning "on", and URL attributes whose protocol
(as the browser resolved it) is not allowed. Each page is loaded by its own
chromium child (--headless --dump-dom --virtual-time-budget), stopped by its
process ID when it overruns. A second, offline check parses every output
with html5lib, and its re-serialisation again, with the same rules.
Prints one line per problem, then "checked <n>".
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import sys
import tempfile

ALLOWED = ('a abbr acronym address b bdo big blockquote br caption center cite code col '
           'colgroup dd del dfn dir div dl dt em fieldset font h1 h2 h3 h4 h5 h6 hr i ins kbd '
           'legend li menu nobr noframes noscript ol p pre q rb rp rt ruby s samp small span '
           'strike strong sub sup table tbody td tfoot th thead tr tt u ul var wbr').split()
URL_ATTRS = ('background href usemap action src classid codebase data longdesc cite profile '
             'dynsrc lowsrc').split()
SCHEMES = ('file ftp gopher http https irc mailto news nntp telnet webcal xmpp callto '
           'wais').split()

SHELL_HEAD = """<!DOCTYPE html>
<html><head><meta charset="Shift_JIS"><title>shell</title><script>
window.__marks = [];
window.alert = window.confirm = window.prompt = function () { window.__marks.push('MARKER called'); };
var ALLOWED = new Set(%s);
var URL_ATTRS = new Set(%s);
var SCHEMES = new Set(%s);
function check(phase) {
  var problems = [];
  document.body.querySelectorAll('*').forEach(function (el) {
    if (el.id === '__report') return;
    if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml' || !ALLOWED.has(el.localName))
      problems.push(phase + ' element ' + el.localName);
    for (var i = 0; i < el.attributes.length; ++i) {
      var a = el.attributes[i], name = a.name.toLowerCase();
      if (name.indexOf('on') === 0) problems.push(phase + ' handler ' + name);
      if (URL_ATTRS.has(name)) {
        var protocol;
        try { protocol = new URL(a.value, document.baseURI).protocol; } catch (e) { continue; }
        if (!SCHEMES.has(protocol.replace(/:$/, ''))) problems.push(phase + ' url ' + name + ' ' + protocol);
      }
    }
  });
  return problems;
}
window.addEventListener('load', function () {
  var problems = check('load');
  document.body.innerHTML = document.body.innerHTML;
  problems = problems.concat(check('reserialised'));
  var report = document.createElement('pre');
  report.id = '__report';
  report.textContent = 'REP' + 'ORT[' + problems.concat(window.__marks).join('|') + ']';
  document.body.appendChild(report);
});
</script></head><body>""" % tuple(repr(x) for x in (ALLOWED, URL_ATTRS, SCHEMES))
SHELL_TAIL = "</body></html>"
# Outputs per page: one chromium start costs seconds on a busy machine.
PER_PAGE = 10


def load_in_chromium(page, profile):
    command = ['chromium', '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
               '--disable-extensions', '--user-data-dir=' + profile, '--dump-dom',
               '--virtual-time-budget=3000', 'file://' + page]
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             start_new_session=True)
    try:
        out, _ = child.communicate(timeout=180)
    except subprocess.TimeoutExpired:
        os.killpg(child.pid, signal.SIGKILL)
        child.communicate()
        return None
    return out.decode('utf-8', 'replace')


def browser_check(directory, page_number, numbers):
    page = os.path.join(directory, 'page-%d.html' % page_number)
    body = b''
    for n in numbers:
        with open(os.path.join(directory, 'out-%d' % n), 'rb') as f:
            body += f.read()
    with open(page, 'wb') as f:
        f.write(SHELL_HEAD.encode('ascii') + body + SHELL_TAIL.encode('ascii'))
    label = 'outputs %d-%d:' % (numbers[0], numbers[-1])
    with tempfile.TemporaryDirectory(dir=directory) as profile:
        dom = load_in_chromium(page, profile)
    if dom is None:
        return [label + ' browser timed out']
    found = re.findall(r'<pre id="__report">REPORT\[(.*?)\]</pre>', dom, re.S)
    if not found:
        return [label + ' no report in the dumped DOM']
    return [label + ' ' + p for p in found[-1].split('|') if p]


def offline_check(n, text):
    import html5lib
    problems = []

    def walk(fragment, phase):
        for el in fragment.iter():
            tag = el.tag if isinstance(el.tag, str) else ''
            if tag in ('', 'DOCUMENT_FRAGMENT') or not tag:
                continue
            ns, _, local = tag.rpartition('}')
            if ns.lstrip('{') != 'http://www.w3.org/1999/xhtml' or local not in ALLOWED:
                problems.append('%d %s element %s' % (n, phase, tag))
            for name, value in el.attrib.items():
                name = name if isinstance(name, str) else name[1]
                lower = name.lower()
                if lower.startswith('on'):
                    problems.append('%d %s handler %s' % (n, phase, name))
                if lower in URL_ATTRS:
                    scheme = re.match(r'\s*([a-zA-Z][a-zA-Z0-9+.-]*):',
                                      re.sub(r'[\t\n\r]', '', value))
                    if scheme and scheme.group(1).lower() not in SCHEMES:
                        problems.append('%d %s url %s' % (n, phase, value))

    fragment = html5lib.parseFragment(text, container='body', namespaceHTMLElements=True)
    walk(fragment, 'html5lib')
    again = html5lib.serialize(fragment, tree='etree', quote_attr_values='always')
    walk(html5lib.parseFragment(again, container='body', namespaceHTMLElements=True),
         'html5lib-reserialised')
    return problems


def main():
    directory = sys.argv[1]
    offline = '--offline' in sys.argv
    numbers = sorted(int(name[4:]) for name in os.listdir(directory) if name.startswith('out-'))
    problems = []
    for n in numbers:
        with open(os.path.join(directory, 'out-%d' % n), 'rb') as f:
            problems += offline_check(n, f.read().decode('cp932', 'replace'))
    if not offline:
        pages = [numbers[i:i + PER_PAGE] for i in range(0, len(numbers), PER_PAGE)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            for result in pool.map(lambda i: browser_check(directory, i, pages[i]), range(len(pages))):
                problems += result
    for p in problems:
        print(p)
    print('checked %d' % len(numbers))


if __name__ == '__main__':
    main()
