#!/usr/bin/python3
"""Opens a portal's logon page in headless chromium, logs on, looks at the start page and its
menu, logs off, and prints what it saw (one "key value" line each).

Usage: portal_page_check.py BASE_URL USER PASSWORD SCREENSHOT_PREFIX PROFILE_DIR [SERVER]
"""
import sys

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select


def main():
    base, user, password, prefix, profile = sys.argv[1:6]
    server = sys.argv[6] if len(sys.argv) > 6 else None
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    # As root chromium needs --no-sandbox, and every run a profile folder of its own.
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
              "--window-size=1200,800", "--user-data-dir=" + profile):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)
    try:
        driver.get(base)
        print("logon banner", driver.find_element(By.CSS_SELECTOR, "header.banner").text)
        print("cookies after anonymous hit", len(driver.get_cookies()))
        print("banner colour", driver.find_element(By.CSS_SELECTOR, "header.banner").value_of_css_property(
            "background-color"))
        print("script ran", driver.execute_script("return document.documentElement.dataset.scripted || 'no'"))
        driver.save_screenshot(prefix + "-logon.png")
        if server:
            Select(driver.find_element(By.NAME, "server")).select_by_value(server)
        driver.find_element(By.NAME, "user").send_keys(user)
        driver.find_element(By.NAME, "password").send_keys(password)
        driver.find_element(By.XPATH, "//button[.='Logon']").click()
        print("after logon path", driver.execute_script("return location.pathname"))
        if driver.execute_script("return location.pathname") != "/home":
            print("page", driver.find_element(By.TAG_NAME, "body").text)
        print("banner", driver.find_element(By.CSS_SELECTOR, "header.banner").text)
        print("title", driver.find_element(By.CSS_SELECTOR, "h2.title").text)
        for c in driver.get_cookies():
            print("cookie", c["name"], "httpOnly" if c.get("httpOnly") else "script-readable",
                  c.get("sameSite", "none"))
        print("cookie visible to script", driver.execute_script("return document.cookie") != "")
        group = driver.find_elements(By.CSS_SELECTOR, "nav.menu li.group > button.head")[0]
        ActionChains(driver).move_to_element(group).perform()
        shown = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "nav.menu a") if a.is_displayed()]
        print("menu shown on hover", " | ".join(shown))
        # The keyboard alone: Tab from the page's start to the first heading, then into its items.
        ActionChains(driver).move_by_offset(400, 400).perform()
        driver.execute_script("document.activeElement && document.activeElement.blur()")
        for _ in range(30):
            ActionChains(driver).send_keys(Keys.TAB).perform()
            if driver.execute_script("return document.activeElement.classList.contains('head')"):
                break
        shown = [a.text for a in driver.find_elements(By.CSS_SELECTOR, "nav.menu a") if a.is_displayed()]
        print("menu shown on keyboard focus", " | ".join(shown))
        ActionChains(driver).send_keys(Keys.TAB).perform()
        print("keyboard focus on item", driver.execute_script("return document.activeElement.textContent"))
        driver.save_screenshot(prefix + "-home.png")
        driver.find_element(By.XPATH, "//button[.='Logoff']").click()
        print("after logoff", driver.find_element(By.TAG_NAME, "main").text.splitlines()[0])
        driver.save_screenshot(prefix + "-goodbye.png")
        driver.get(base + "home")
        print("old session lands on", driver.execute_script("return location.pathname"))
        blocked = [e["message"] for e in driver.get_log("browser") if "Content Security Policy" in e["message"]]
        print("csp violations", len(blocked))
        for m in blocked:
            print("csp", m)
    finally:
        driver.quit()


if __name__ == "__main__":
    main()
