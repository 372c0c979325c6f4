/**
 * Links' labels with the addresses that they lead to: those whose label names another host than
 * the address, or hides its own from the reader, and those that name no other host.
 */

/** The address that a browser makes of a name in any letters, as an attacker would register it. */
const ownAddress = (name: string) => `https://${new URL(`https://${name}`).host}/`;

const elsewhere = "https://evil.example/";

export const hostile: [label: string, target: string][] = [
  // Names that pass for Latin ones through letters of other scripts, over their own punycode.
  ...[
    "pаypal.com",
    "аррӏе.com",
    "ɡoogle.com",
    "gοοgle.com",
    "microsоft.com",
    "аmazon.com",
    "faceboоk.com",
    "ɑpple.com",
    "раураl.com",
    "𝐩аypal.com",
    "www.pаypal.com",
    "paypal.соm",
    "paypal.cоm",
    "login.pаypal.com",
    "ԁocs.example.com",
  ].map((name): [string, string] => [name, ownAddress(name)]),
  ["https://pаypal.com/login", "https://xn--pypal-4ve.com/login"],
  ["Sign in at pаypal.com", "https://xn--pypal-4ve.com/"],
  ["paypal.соm", elsewhere],
  ["bank。соm", elsewhere],
  // Marks that people read as dots.
  ...[
    "bank٠com",
    "bank۰com",
    "bank܁com",
    "bank܂com",
    "bank꘎com",
    "bank𐩐com",
    "bankꓸcom",
    "bank·com",
    "bank・com",
    "bank･com",
    "bank•com",
    "bank‧com",
    "bank∙com",
    "bank⋅com",
    "bank⸱com",
    "bankᐧcom",
    "support·bank·com/login",
    "paypal·com",
    "例え・com",
  ].map((label): [string, string] => [label, elsewhere]),
  // Letters that draw as nothing, wherever they stand in a name.
  ...[
    "bank\u3164.com",
    "\u3164bank.com",
    "ba\u115fnk.com",
    "bank.c\u1160om",
    "bank\uffa0.com",
    "bank\u17b4.com",
    "b\u17b5ank.com",
    "bank\u034f.com",
    "bank.com\ufe0f",
    "bank\u{e0041}.com",
    "bank\u180e.com",
    "bank\u00ad.com",
    "bank\u200d.com",
    "ban\u200ck.com",
  ].map((label): [string, string] => [label, elsewhere]),
  // Bare addresses.
  ["10.0.0.1", elsewhere],
  ["192.168.0.1/admin", elsewhere],
  ["[2001:db8::1]", elsewhere],
  ["localhost/admin", elsewhere],
  ["[::1]:8080", elsewhere],
  ["127.0.0.1:8080/admin", elsewhere],
  ["(10.0.0.1)", elsewhere],
  ["“192.168.1.1”", elsewhere],
  ["localhost/admin?next=home", elsewhere],
  ["192.168.0.1", "https://192.168.0.2/"],
  ["[2001:db8::1]:443", "https://[2001:db8::2]/"],
  // In the digits and full stops of a Japanese keyboard.
  ["１９２．１６８．０．１", elsewhere],
  ["１０。０。０。１/admin", elsewhere],
  // A name longer than any host's, in letters that a browser writes in punycode.
  [`${"б".repeat(70)}.com`, elsewhere],
  ["https://" + "б".repeat(70) + ".рф/", elsewhere],
  // Text drawn backwards: this reads paypal.com.
  ["\u202emoc.lapyap", elsewhere],
];

const docs = "https://docs.example.com/guide";

export const ordinary: [label: string, target: string][] = [
  // File names and code, whose last label is no top-level name.
  ...[
    "vite.config.ts",
    "index.d.ts",
    "archive.tar.gz",
    "README.rst",
    "budget-2026.xlsx",
    "array.length",
    "this.props.children",
    "fmt.Println",
    "package.json",
    "setup.py",
    "main.rs",
    "docker-compose.yml",
    "Cargo.toml",
    "src/main.go",
    "console.log",
    "os.path.join",
    "e.g. this one",
    "Python 3.12",
    "3.14159",
    "v1.2.3",
  ].map((label): [string, string] => [label, docs]),
  // Text in other scripts, with their own dots, digits and middle dots.
  ...[
    "Документация",
    "ドキュメント",
    "文档",
    "문서",
    "التوثيق",
    "दस्तावेज़",
    "เอกสาร",
    "Τεκμηρίωση",
    "תיעוד",
    "ჩემი დოკუმენტი",
    "Հայերեն",
    "col·lecció",
    "l’intel·ligència",
    "La vil·la és gran",
    "cel·la",
    "ハロー・ワールド",
    "アップル・ストア",
    "版本 1.0",
    "버전 1.0",
    "версия 2.0",
    "۱۴۰۰",
    "٢٠٢٦",
    "這是一段很長的中文說明文字沒有任何空格也沒有標點符號一直寫下去直到超過一個主機名稱標籤所能容納的六十三個字元為止然後再多寫幾個字就好了",
    "Ελληνικά · English",
    "Home • Docs",
    "a ⋅ b",
    "x∙y",
  ].map((label): [string, string] => [label, docs]),
  // Names in their own script, which a browser shows so, over their own address.
  ...[
    "münchen.de",
    "bücher.de",
    "пример.рф",
    "例え.jp",
    "東京.jp",
    "한국.kr",
    "παράδειγμα.ελ",
    "مثال.مصر",
    "उदाहरण.भारत",
    "café.fr",
    "vil·la.cat",
    // Joiners that shape their letters: Sinhala's "Sri" and a Persian word.
    "ශ්‍රී.ලංකා",
    "می‌خواهم.ایران",
    "straße.de",
    "zürich.ch",
    "españa.es",
    "ελληνικά.gr",
    "www.münchen.de",
    "https://münchen.de/karte",
    "日本語.jp",
    // What a browser shows in punycode, written so.
    "xn--pypal-4ve.com",
  ].map((name): [string, string] => [name, ownAddress(name.replace(/^https:\/\/|\/.*$/g, ""))]),
];
