#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The report page's load time in headless Chromium (tests/cdp_browser.py):
for each input, the page is written, then loaded five times in a fresh tab;
the time from the navigation to the end of the load event, with every view
drawn by then (the page draws before its load event ends), median and
highest. Prints a Markdown table; the target is 1 s.

Usage: report-load.py SKORVAN DATA_DIR [FILE...]"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from cdp_browser import Browser  # noqa: E402


def main():
    skorvan, data = sys.argv[1], sys.argv[2]
    files = sys.argv[3:] or ["report1.bin", "report16.bin"]
    print("\n| Report page loaded in headless Chromium | Page KiB | Median s | Highest s | Its script, median s | Console errors | Target |")
    print("|---|---|---|---|---|---|---|")
    browser = Browser(1280, 1000)
    missed = False
    try:
        for name in files:
            path = os.path.join(data, name)
            page = path + ".load.html"
            subprocess.run([skorvan, "-f", path, "-report", page], check=True, stdout=subprocess.DEVNULL)
            times, script = [], []
            for _ in range(5):
                browser.call("Page.navigate", url="about:blank")
                browser.wait_event("Page.loadEventFired")
                times.append(browser.load(page))
                script_ms = browser.eval("document.body.dataset.ready")
                if script_ms is None:
                    times[-1] = float("inf")  # not drawn by the end of the load event
                script.append(float(script_ms or 0) / 1000)
            errors = browser.errors()
            worst = max(times)
            met = worst <= 1.0 and not errors
            missed = missed or not met
            print("| `%s` | %.0f | %.3f | %.3f | %.3f | %d | <= 1 s %s |" % (
                name, os.path.getsize(page) / 1024, statistics.median(times), worst,
                statistics.median(script), len(errors),
                "met" if met else "MISSED"))
            os.remove(page)
    finally:
        browser.close()
    if missed:
        print("Some report page targets were missed: see the table.", file=sys.stderr)


if __name__ == "__main__":
    main()
