#!/usr/bin/python3
"""Shows the customer portal's pages in headless chromium while something fails: with the given
session cookie each page of PAGES (comma-separated paths), then a logon as USER, and the
administrator portal's logon page when ADMIN_BASE is given. Prints the line each shows in place
of its rows ("outage PATH TEXT") and saves a screenshot of each.

Usage: outage_page_check.py BASE COOKIE USER PASSWORD PAGES PREFIX PROFILE [ADMIN_BASE]
"""
import os
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By


def main():
    base, cookie, user, password, pages, prefix, profile = sys.argv[1:8]
    admin_base = sys.argv[8] if len(sys.argv) > 8 else ""
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    args = ["--headless=new", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage", "--window-size=1200,700",
            "--user-data-dir=" + profile]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    for a in args:
        opts.add_argument(a)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    driver.set_page_load_timeout(120)

    def outage():
        lines = driver.find_elements(By.CSS_SELECTOR, ".outage, .error, .logon .status")
        return " | ".join(e.text for e in lines if e.text)

    try:
        name, value = cookie.split("=", 1)
        driver.get(base + "static/portal.css")
        driver.add_cookie({"name": name, "value": value, "path": "/", "httpOnly": True, "sameSite": "Strict"})
        for i, path in enumerate(p for p in pages.split(",") if p):
            driver.get(base + path.lstrip("/"))
            title = driver.find_elements(By.CSS_SELECTOR, "h2.title")
            print("page", path, "|", title[0].text if title else "", "| rows",
                  len(driver.find_elements(By.CSS_SELECTOR, "table tbody tr")))
            print("outage", path, outage())
            driver.save_screenshot("%s-page%d.png" % (prefix, i))
        driver.delete_all_cookies()
        driver.get(base)
        driver.find_element(By.NAME, "user").send_keys(user)
        driver.find_element(By.NAME, "password").send_keys(password)
        driver.find_element(By.XPATH, "//button[.='Logon']").click()
        print("logon shows", outage())
        driver.save_screenshot(prefix + "-logon.png")
        if admin_base:
            driver.get(admin_base)
            print("admin logon shows", outage())
            driver.save_screenshot(prefix + "-admin-logon.png")
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
