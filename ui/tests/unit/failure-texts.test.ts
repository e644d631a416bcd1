// Failure texts begin with the program's own sentence in the person's language; the system's
// text follows it, after a sentence of its own for the common system errors. The system's text is
// English: in another language only its sentence is told, or nothing of it.
import { afterEach, describe, expect, it } from "vitest";
import { BUILT_IN_CATALOGS, LOCALES } from "../../src/shared/catalogs";
import { selectLanguage, translateMessage } from "../../src/shared/i18n";

afterEach(() => selectLanguage("en"));

describe("failure texts", () => {
  it("put the program's sentence before the system's text in every catalog", () => {
    for (const { code } of LOCALES) {
      const leading = Object.entries(BUILT_IN_CATALOGS[code])
        .filter(([key, text]) => key.startsWith("error.") && /\{(detail|text)\}/.test(text))
        .filter(([, text]) => !/\p{L}/u.test(text.slice(0, text.search(/\{(detail|text)\}/))))
        .map(([key]) => key);
      expect([code, leading]).toEqual([code, []]);
    }
  });

  it.each([
    // Inside a bracket of the text already, the system's text takes no second one.
    ["en", "error.ling.save_failed", "No space left on device (os error 28)", "Couldn't save the Ling (The drive is full. No space left on device)."],
    ["ko", "error.ling.save_failed", "No space left on device (os error 28)", "Ling을 저장하지 못했어요(드라이브에 남은 공간이 없습니다.)."],
    // Else it follows the sentence in brackets, without its number.
    ["ja", "error.config.write", "/home/a/.config: Permission denied (os error 13)", "設定を保存できませんでした: 権限がありません。"],
    ["en", "error.config.write", "Read-only file system (os error 30)", "Could not save settings: The drive can only be read. (Read-only file system)"],
    ["ja", "error.search.preview_failed", "No such file or directory (os error 2)", "このファイルをプレビューできませんでした: ファイルまたはフォルダーが見つかりません。"],
    ["en", "error.config.write", "(os error 30)", "Could not save settings: The drive can only be read."],
    // Errors without a sentence of their own, and texts of other origins, stay as they are.
    ["en", "error.config.write", "Bad message (os error 74)", "Could not save settings: Bad message (os error 74)"],
    ["en", "error.config.write", "disk full", "Could not save settings: disk full"],
    ["en", "error.config.write", "(os error 28) and more", "Could not save settings: (os error 28) and more"],
    // In another language a text without a sentence of its own goes, with what introduced it.
    ["ja", "error.config.write", "Bad message (os error 74)", "設定を保存できませんでした"],
    ["ko", "error.ling.save_failed", "disk full", "Ling을 저장하지 못했어요."],
    ["ja", "error.ling.save_failed", "disk full", "Ling を保存できませんでした。"],
  ])("in %s, %s with %j reads %j", (code, key, detail, want) => {
    selectLanguage(code);
    expect(translateMessage({ key, params: { detail } })).toBe(want);
  });

  it("tells each failure of a person's action in their language before the system's text", () => {
    const cases: [string, string, Record<string, string>, string][] = [
      ["ja", "error.shortcut.taken", { accelerator: "Alt+Space" }, "ショートカットを設定できませんでした: Alt+Space はほかのプログラムが使用しています。"],
      ["ko", "error.shortcut.taken", { accelerator: "Alt+Space" }, "단축키를 설정할 수 없습니다: Alt+Space은(는) 다른 프로그램이 이미 사용하고 있습니다."],
      ["ja", "error.disk.trash_failed", { path: "/home/a/x", detail: "cannot move it into the trash: Operation not permitted (os error 1)" }, "/home/a/x をゴミ箱に移動できませんでした: この操作は許可されていません。"],
      ["ja", "error.network.offline", { detail: "curl: (7) Failed to connect to example.org port 443" }, "サーバーに接続できませんでした。このコンピューターがインターネットにつながっているか確認してください。"],
      ["ko", "error.network.timed_out", { detail: "curl: (28) Operation timed out" }, "서버가 응답을 멈추었거나 너무 느리게 응답해서 중단했습니다. 잠시 후 다시 시도하세요."],
      ["ja", "error.network.untrusted", { detail: "curl: (60) SSL certificate problem: self-signed certificate" }, "サーバーの証明書が信頼できないため、接続しませんでした。ネットワークの途中で通信が差し替えられている可能性があります。"],
      ["ko", "error.network.redirected", { detail: "curl: (47) Maximum (0) redirects followed" }, "서버가 다른 주소로 보내려 했지만 Brisklet은 다른 주소로 따라가지 않습니다. 잠시 후 다시 시도하세요."],
      ["en", "error.network.untrusted", { detail: "curl: (60) SSL certificate problem: certificate has expired" }, "Brisklet did not connect: the server's certificate is not trusted. Something on the network may be standing in between."],
      ["ja", "error.search.open_no_terminal", { path: "/a.sh", detail: "Unable to find terminal required for application" }, "開けませんでした: この種類のファイルを開くアプリはターミナルで動きますが、ターミナルのプログラムがインストールされていません。"],
      ["ja", "error.disk.reveal_failed", { path: "/home/a/b/c.txt", name: "c.txt", detail: "bus; launch" }, "「c.txt」をファイル マネージャーで表示できませんでした。"],
    ];
    for (const [code, key, params, want] of cases) {
      selectLanguage(code);
      expect(translateMessage({ key, params })).toBe(want);
    }
  });

  // A network failure reads as one sentence of ours for its cause, in every language; the network
  // tool's text is never part of it.
  it("tells network failures in the program's own words only", () => {
    const causes = ["failed", "offline", "timed_out", "secure", "server", "untrusted", "redirected", "too_large"];
    for (const { code } of LOCALES) {
      const catalog = BUILT_IN_CATALOGS[code];
      const network = Object.keys(catalog).filter((key) => key.startsWith("error.network.")).sort();
      expect([code, network]).toEqual([code, causes.map((cause) => `error.network.${cause}`).sort()]);
      selectLanguage(code);
      for (const cause of causes) {
        const text = translateMessage({ key: `error.network.${cause}`, params: { detail: "curl: (63) Maximum file size exceeded" } });
        expect([code, cause, text.includes("curl") || text.includes("{")]).toEqual([code, cause, false]);
        expect(text.trim()).not.toBe("");
      }
    }
  });

  it("tells a missing application and a missing file manager in the person's language", () => {
    const cases: [string, string, Record<string, string>, string][] = [
      ["ja", "error.search.open_no_app", { path: "/a.txt", detail: "Failed to find default application" }, "開けませんでした: この種類のファイルを開くアプリがこのコンピューターに設定されていません。"],
      ["ko", "error.disk.reveal_no_app", { path: "/a", name: "a", detail: "no FileManager1" }, "‘a’을(를) 표시할 수 없습니다: 이 컴퓨터에 파일 관리자가 설정되어 있지 않습니다."],
    ];
    for (const [code, key, params, want] of cases) {
      selectLanguage(code);
      expect(translateMessage({ key, params })).toBe(want);
    }
  });
});
