#!/usr/bin/python3
"""The quick panel's shortcut held by another X client: Settings says so beside the shortcut, in
the page's language, and picking another key that works clears it.

Run as: shortcut_failure_test.py <path of the program> [folder for the screenshots]"""
import os
import select
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
from program_driver import START_LIMIT, Program, wait_until  # noqa: E402

PROGRAM = None
SHOTS = None
NOTE = '#module-list [data-module="search.files"] .shortcut-failure'
SELECT = '#module-list [data-module="search.files"] select[data-choice="quick_key"]'
# The note's three lines: what does not work, why (our sentence, in the language), what to do.
TEXTS = {
    "en": ("The shortcut Alt+Space is not working.", "Could not set up the shortcut: another program already uses Alt+Space.",
           "Pick another shortcut above."),
    "ja": ("ショートカット Alt+Space は使えません。", "ショートカットを設定できませんでした: Alt+Space はほかのプログラムが使用しています。",
           "上で別のショートカットを選んでください。"),
    "ko": ("단축키 Alt+Space이(가) 작동하지 않습니다.", "단축키를 설정할 수 없습니다: Alt+Space은(는) 다른 프로그램이 이미 사용하고 있습니다.",
           "위에서 다른 단축키를 선택하세요."),
}


class HeldKeyProgram(Program):
    """The program on a display where another client holds Alt+Space before it starts."""

    def _start_bus(self):
        holder = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "key_holder.py"), "--bind", "<Alt>space"],
                                  env=self.env, stdout=subprocess.PIPE, text=True)
        self._processes.append(holder)
        ready, _, _ = select.select([holder.stdout], [], [], 60)
        if not ready or holder.stdout.readline().strip() != "ready":
            raise RuntimeError("the key holder could not take Alt+Space")
        super()._start_bus()


class ShortcutFailureTest(unittest.TestCase):
    def wait_for(self, program, script, *args, timeout=START_LIMIT):
        value = wait_until(lambda: program.script(script, *args), timeout)
        self.assertTrue(value, "not reached: " + script)
        return value

    def test_settings_shows_the_failure_beside_the_shortcut(self):
        for language, (failed, why, pick) in TEXTS.items():
            with self.subTest(language=language):
                program = HeldKeyProgram(PROGRAM)
                with open(os.path.join(program.data, "config.toml"), "w") as config:
                    config.write('schema_version = 1\nmode = "companion"\nnotice_version = 10\nlanguage = "%s"\n' % language)
                with program:
                    # Clicked until the settings view shows the note (the first view may come after a click).
                    texts = self.wait_for(program, """
                        const note = document.querySelector(arguments[0]);
                        if (!note || note.offsetParent === null) {
                            document.getElementById("tab-settings")?.click();
                            return null;
                        }
                        note.scrollIntoView({block: "center"});
                        return [...note.querySelectorAll("p")].map((p) => p.textContent);""", NOTE)
                    self.assertEqual(texts[0], failed)
                    self.assertEqual(texts[1], why)
                    self.assertEqual(texts[2], pick)
                    # The note sits right after the shortcut's own control.
                    self.assertTrue(program.script(
                        "return document.querySelector(arguments[0]).closest('.choice').nextElementSibling"
                        " === document.querySelector(arguments[1]);", SELECT, NOTE))
                    self.assertEqual(program.invoke("shortcut_state")["failure"]["accelerator"], "Alt+Space")
                    if SHOTS:
                        # The picture once the scroll has settled: the note still for two frames.
                        self.assertTrue(program.script("""
                            const done = arguments[arguments.length - 1];
                            const note = document.querySelector(arguments[0]);
                            let last = null;
                            const frame = () => {
                              const top = note.getBoundingClientRect().top;
                              if (top === last) { done(true); return; }
                              last = top;
                              requestAnimationFrame(() => requestAnimationFrame(frame));
                            };
                            frame();""", NOTE, asynchronous=True))
                        with open(os.path.join(SHOTS, "shortcut-failure-%s.png" % language), "wb") as f:
                            f.write(program.screenshot())

                    # Another key that nobody holds: the note goes.
                    program.script("""
                        const select = document.querySelector(arguments[0]);
                        select.value = "ctrl_alt_space";
                        select.dispatchEvent(new Event("change"));""", SELECT)
                    self.wait_for(program, "return document.querySelector(arguments[0]) === null;", NOTE)
                    self.assertEqual(program.invoke("shortcut_state"), {"failure": None})


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SHOTS = sys.argv.pop(1)
        os.makedirs(SHOTS, exist_ok=True)
    unittest.main()
