#!/usr/bin/python3
"""The browser a sign-in opens, played without a person: asks for the
authorization page, takes the provider's redirect and hands it back to the
player with `pavo-player open-url`, as the desktop's URL handler would.

The player runs it (as $PAVO_BROWSER) with the page's URL; it appends a line
per page to $FAKE_BROWSER_LOG: the page, then what open-url answered."""
import http.client
import os
import subprocess
import sys
import urllib.parse


def main():
    page = sys.argv[1]
    log = open(os.environ["FAKE_BROWSER_LOG"], "a")
    log.write("page %s\n" % page)
    log.flush()
    url = urllib.parse.urlsplit(page)
    connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
    connection.request("GET", url.path + ("?" + url.query if url.query else ""))
    response = connection.getresponse()
    location = response.getheader("Location")
    if response.status not in (301, 302, 303, 307) or not location:
        log.write("no redirect: %d\n" % response.status)
        return 1
    done = subprocess.run([os.environ["PAVO_PLAYER"], "open-url", location,
                           "--data-dir", os.environ["FAKE_BROWSER_DATA"]],
                          capture_output=True, text=True, timeout=60)
    log.write("open-url %d %s%s\n" % (done.returncode, done.stdout.strip(), done.stderr.strip()))
    return done.returncode


if __name__ == "__main__":
    sys.exit(main())
