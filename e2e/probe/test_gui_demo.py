"""The usage-box flow, shown with the probe's own message box (titled
"pkgprobe").  For the product, start harness.product_exe() with the
arguments that show its usage box and look for the title "pkgmend".

    /usr/bin/python3 e2e/run.py e2e/probe/test_gui_demo.py"""

import harness


class MessageBoxFlow(harness.WineTestCase):
    needs_display = True

    def test_box_is_shown_until_return_is_pressed(self):
        p = self.prefix
        report = p.drive_c / "msgbox.txt"
        # A registry call first, as product tests do: it must not leave the
        # server session without a display.
        p.reg_set_dword(r"HKLM\Software\PkgProbe", "x", 1)
        running = p.start([harness.build_tool("guiprobe", gui=True)],
                          env_overrides={"GUIPROBE_MODE": "msgbox", "GUIPROBE_OUT": p.win_path(report)},
                          display=self.xvfb)
        window = self.xvfb.find_window(running, "pkgprobe")
        shot = self.xvfb.screenshot("probe-message-box")
        self.assertTrue(running.running(), "the program ended while its box should be up")
        self.xvfb.key(window, "Return")
        result = running.wait()
        self.assertEqual(result.code, 0, f"{result}\nreport: {report.read_text()}")
        self.assertEqual(report.read_text().split()[0], "msgbox=1")  # IDOK
        self.assertTrue(shot.stat().st_size > 0)
        self.assertEqual(self.xvfb.windows("pkgprobe"), [])

    def test_box_shows_after_a_run_without_display(self):
        # Wine binds a server session to the first display it sees; the
        # harness must start a new session when a test switches.
        p = self.prefix
        env = {"GUIPROBE_MODE": "msgbox"}
        gui = harness.build_tool("guiprobe", gui=True)
        self.assertEqual(p.run([gui], env_overrides=env).code, 3)  # MessageBoxA gave -1 at once
        running = p.start([gui], env_overrides=env, display=self.xvfb)
        self.xvfb.key(self.xvfb.find_window(running, "pkgprobe"), "Return")
        self.assertEqual(running.wait().code, 0)
