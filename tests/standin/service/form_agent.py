"""Plays the user's browser without a browser at oidc-provider: follows
redirects with a cookie jar and submits the provider's development login
and consent forms. Import by path as procs:
    agent = FormAgent(cafile=None)   # cafile: trust for an HTTPS provider
    status, url, page = agent.get(start_url)
    status, url, page = agent.log_in(url, page, "alice", "any")"""

import http.cookiejar
import re
import ssl
import urllib.error
import urllib.parse
import urllib.request


class FormAgent:
    def __init__(self, cafile=None):
        self.jar = http.cookiejar.CookieJar()
        handlers = [urllib.request.HTTPCookieProcessor(self.jar)]
        if cafile:
            handlers.append(urllib.request.HTTPSHandler(context=ssl.create_default_context(cafile=cafile)))
        self.opener = urllib.request.build_opener(*handlers)

    def get(self, url, data=None):
        """(status, final URL, body) of a GET, or of a form POST with data."""
        body = urllib.parse.urlencode(data).encode() if data is not None else None
        try:
            with self.opener.open(url, data=body, timeout=30) as r:
                return r.status, r.geturl(), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.geturl(), e.read().decode()

    @staticmethod
    def form_action(page, base):
        m = re.search(r'<form[^>]*action="([^"]+)"', page)
        assert m, "no form in page:\n" + page[:2000]
        return urllib.parse.urljoin(base, m.group(1).replace("&amp;", "&"))

    def log_in(self, url, page, user, password):
        """Submits the login form of page (at url), then the consent form
        when the provider asks; (status, url, body) where that leads."""
        status, url, page = self.get(self.form_action(page, url), {"prompt": "login", "login": user,
                                                                    "password": password})
        if "/interaction/" in url and status == 200:  # the consent step
            status, url, page = self.get(self.form_action(page, url), {"prompt": "consent"})
        return status, url, page
