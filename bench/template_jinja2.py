#!/usr/bin/env python3
"""The list page of template_bench.cpp rendered by Jinja2, a loose
cross-language reference: prints parse and render pages per second."""
import datetime
import time

import jinja2

PAGE = """<html><head><title>List</title></head><body>
{% include 'header' %}
<select name=month>
{% for m in months %}<option value={{ m.value }}{% if m.value == 3 %} selected{% endif %}>{{ m.name }}</option>{% endfor %}
</select>
<table>
{% macro mark(who) %}<b>*{{ who }}</b>
{% endmacro %}{% for r in rows %}<tr><td>{{ r.name }}</td><td>{{ r.mail }}</td><td>{{ r.note }}</td><td>{{ r.date.year }}/{{ '%02d' % r.date.month }}/{{ '%02d' % r.date.day }}</td><td>{{ r.date.strftime('%a') }}</td><td>{{ r.count }}</td><td>{{ r.memo }}</td><td>{{ '{:,}'.format(r.count) }}</td>
{% if r.flag %}{{ mark(r.name) }}{% endif %}</tr>
{% endfor %}</table>
</body></html>
"""

rows = [dict(name="User %d" % i, mail="user%d@example.jp" % i,
             note='Note <%d> & "quoted" text' % (i % 7), memo="memo %d" % (i * 31 % 1000),
             date=datetime.date(2024, 1 + i % 12, 1 + i % 28), count=i * 37, flag=i % 3 == 0)
        for i in range(1000)]
months = [dict(value=m, name=datetime.date(2024, m, 1).strftime('%b')) for m in range(1, 13)]
loader = jinja2.DictLoader({"page": PAGE, "header": "<h1>Members</h1>\n"})


def timed(fn, seconds=1.0):
    count, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        fn()
        count += 1
    return count / (time.perf_counter() - start)


parse = timed(lambda: jinja2.Environment(loader=loader, autoescape=True).get_template("page"))
template = jinja2.Environment(loader=loader, autoescape=True).get_template("page")
render = timed(lambda: template.render(rows=rows, months=months))
print("jinja2 list page: parse %.0f pages/s, render %.1f pages/s" % (parse, render))
