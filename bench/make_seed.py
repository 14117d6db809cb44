#!/usr/bin/env python3
"""Writes a large quarnel-sandbox seed for the benchmark: many sites, one site ("bench") with a full
request log and a ticket list just under the client's 8 MiB answer limit. The same arguments always
give the same file."""
import argparse
import json
import random

WORDS = ("preview banner hero checkout basket linen wool coat price footer header menu privacy cookie "
         "campaign newsletter spring summer autumn winter shipping returns contact about careers press "
         "image caption button link headline subtitle gallery review sign-off layout mobile tablet desktop").split()
UNICODE_WORDS = ["æbleskiver", "smørrebrød", "Ærø", "café", "naïve", "Zürich", "—", "“quoted”", "東京", "🙂"]
PATHS = ["/", "/products", "/products/linen-shirt", "/products/wool-coat", "/campaign", "/about", "/contact",
         "/checkout/basket", "/search", "/assets/app.js", "/robots.txt", "/blog/2026/spring-collection-launch"]
AGENTS = ["Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
          "Version/17.4 Mobile/15E148 Safari/604.1",
          "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36",
          "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
          "Mozilla/5.0 AppleWebKit/537.36 (KHTML, like Gecko; compatible; GPTBot/1.2; +https://openai.com/gptbot)"]
ACCESS = ["pin", "magic-link", "customer-sso", "staff-sso", "share-link", "gate", "crawler-blocked"]
STATUSES = ["open", "in-progress", "done", "wontfix"]


def sentence(rng, n):
    words = [rng.choice(UNICODE_WORDS) if rng.random() < 0.08 else rng.choice(WORDS) for _ in range(n)]
    return " ".join(words).capitalize()


def site_record(i):
    slug = "bench" if i == 0 else f"site-{i:04d}"
    return {
        "slug": slug,
        "displayName": f"Preview {i} — {slug}",
        "hosts": [f"{slug}.localhost", f"www.{slug}.localhost"],
        "upstream": {"scheme": "http", "host": f"{slug}-web", "port": 3000 + i % 1000, "preserveHost": i % 2 == 0},
        "access": {"public": i % 7 == 0, "pinEnabled": True, "magicLinkEnabled": i % 3 == 0,
                   "emailAllowlist": ["@acme.example"] if i % 3 == 0 else [], "staffSsoEnabled": True,
                   "shareLinksEnabled": i % 2 == 1, "sessionHours": 24 + i % 48},
        "injection": {"noIndex": True, "blockCrawlerUserAgents": True, "banner": i % 4 != 0,
                      "bannerText": "Private preview — please do not share"},
        "theme": {"title": f"Preview {i}", "accent": "#2e7df8", "locale": "en" if i % 5 else "da"},
        "enabled": i % 11 != 0,
        "expiresAt": f"now+{i % 90 + 1}d" if i % 3 else None,
        "createdAt": f"now-{i % 300 + 10}d",
        "updatedAt": f"now-{i % 9 + 1}d",
    }


def request_entry(rng, i):
    access = rng.choice(ACCESS)
    return {
        "ts": f"now-{i * 3 + 1}m", "method": rng.choice(["GET", "GET", "GET", "POST"]), "host": "bench.localhost",
        "path": rng.choice(PATHS) + (f"/{rng.randrange(100000)}" if rng.random() < 0.3 else ""),
        "query": "utm_source=newsletter&utm_medium=email" if rng.random() < 0.2 else None,
        "status": rng.choice([200, 200, 200, 302, 304, 403, 404, 500]), "ms": rng.randrange(1, 900),
        "ip": f"203.0.113.{rng.randrange(1, 255)}", "userAgent": rng.choice(AGENTS),
        "referer": "https://newsletter.acme.example/" if rng.random() < 0.3 else None,
        "access": access, "subject": f"reviewer{rng.randrange(40)}@client.example" if access != "gate" else None,
        "bot": access == "crawler-blocked", "nav": rng.random() < 0.6,
    }


def ticket(rng, i):
    edits = [{"selector": f"main section:nth-child({k + 1}) h2", "kind": rng.choice(["text", "attribute", "style"]),
              "name": "data-variant" if k % 2 else None, "before": sentence(rng, 8), "after": sentence(rng, 6),
              "ts": f"now-{i % 500 + 1}h"} for k in range(rng.randrange(0, 4))]
    return {
        "id": f"T-{10000 + i}", "title": sentence(rng, rng.randrange(4, 14)),
        "body": "\n".join(sentence(rng, rng.randrange(8, 30)) for _ in range(rng.randrange(1, 5))),
        "subject": f"reviewer{rng.randrange(40)}@client.example", "method": rng.choice(["pin", "staff-sso"]),
        "url": "https://bench.localhost" + rng.choice(PATHS), "selector": "main h1", "edits": edits,
        "status": rng.choice(STATUSES), "source": "widget",
        "createdAt": f"now-{i % 700 + 2}h", "updatedAt": f"now-{i % 700 + 1}h",
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--sites", type=int, default=2000)
    parser.add_argument("--requests", type=int, default=5000)
    parser.add_argument("--tickets", type=int, default=8000)
    parser.add_argument("out")
    args = parser.parse_args()
    rng = random.Random(9)
    sites = [{"record": site_record(i)} for i in range(args.sites)]
    if sites:  # an empty instance has no first site to hold them
        sites[0]["requests"] = [request_entry(rng, i) for i in range(args.requests)]
        sites[0]["tickets"] = [ticket(rng, i) for i in range(args.tickets)]
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump({"about": "quarnel benchmark seed", "sites": sites}, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
