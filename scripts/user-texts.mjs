// The texts of the sources, as a user may read them: the string literals of the C++ sources, with
// adjacent literals joined as the compiler joins them, and the string literals, template texts and
// JSX texts of the interface. Comments and code are left out.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import ts from "typescript";

const repository = join(import.meta.dirname, "..");

/** The folders whose programs show texts; tests and benchmarks are not among them. */
const cppFolders = ["app", "base", "core", "hook", "lid", "platform", "remote"];
const webFolder = "app/web/src";

function listed(...patterns) {
  return execFileSync(
    "git",
    ["ls-files", "--cached", "--others", "--exclude-standard", ...patterns],
    {
      cwd: repository,
      encoding: "utf8",
    },
  )
    .split("\n")
    .filter(Boolean);
}

/** The escapes of a C++ literal, read far enough that the words of the text stay whole. */
function unescapeCpp(body) {
  return body.replace(
    /\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]+|[0-7]{1,3}|.)/gs,
    (_, e) => {
      if (e[0] === "u" || e[0] === "U") return String.fromCodePoint(parseInt(e.slice(1), 16));
      if (e[0] === "x") return String.fromCharCode(parseInt(e.slice(1), 16) & 0xff);
      if (/[0-7]/.test(e[0])) return String.fromCharCode(parseInt(e, 8));
      return { n: "\n", t: "\t", r: "\r", 0: "\0" }[e] ?? e;
    },
  );
}

/**
 * The string literals of one C++ source as [{ line, text }]. Literals that only white space or
 * comments part are one text; character literals, comments and preprocessor includes are skipped.
 */
export function cppTexts(source) {
  const texts = [];
  let line = 1;
  let joined = null;
  let i = 0;
  const advance = (to) => {
    for (; i < to; i++) if (source[i] === "\n") line++;
  };
  const end = () => {
    if (joined) texts.push(joined);
    joined = null;
  };
  const add = (text, at) => {
    if (joined) joined.text += text;
    else joined = { line: at, text };
  };
  while (i < source.length) {
    const c = source[i];
    if (!"/#\"'RuUL".includes(c)) {
      if (c === "\n") line++;
      else if (c !== " " && c !== "\t") end();
      i++;
      continue;
    }
    const rest = source.slice(i, i + 3);
    if (rest.startsWith("//")) {
      const stop = source.indexOf("\n", i);
      advance(stop < 0 ? source.length : stop);
      continue;
    }
    if (rest.startsWith("/*")) {
      const stop = source.indexOf("*/", i + 2);
      advance(stop < 0 ? source.length : stop + 2);
      continue;
    }
    if (source.startsWith("#include", i)) {
      end();
      const stop = source.indexOf("\n", i);
      advance(stop < 0 ? source.length : stop);
      continue;
    }
    const raw = /^(?:u8|u|U|L)?R"([^()\\\s]{0,16})\(/.exec(source.slice(i, i + 24));
    const previous = source[i - 1] ?? "";
    if (raw && !/[\w]/.test(previous)) {
      const close = `)${raw[1]}"`;
      const start = i + raw[0].length;
      const stop = source.indexOf(close, start);
      const at = line;
      const body = source.slice(start, stop < 0 ? source.length : stop);
      advance(stop < 0 ? source.length : stop + close.length);
      add(body, at);
      continue;
    }
    const plain = /^(?:u8|u|U|L)?"/.exec(rest);
    if (plain && !/[\w]/.test(previous)) {
      const at = line;
      let j = i + plain[0].length;
      while (j < source.length && source[j] !== '"' && source[j] !== "\n")
        j += source[j] === "\\" ? 2 : 1;
      const body = source.slice(i + plain[0].length, j);
      advance(j + 1);
      add(unescapeCpp(body), at);
      continue;
    }
    if (c === "'" && !/[0-9a-fA-F]/.test(previous)) {
      end();
      let j = i + 1;
      while (j < source.length && source[j] !== "'" && source[j] !== "\n")
        j += source[j] === "\\" ? 2 : 1;
      advance(j + 1);
      continue;
    }
    if (!/\s/.test(c)) end();
    advance(i + 1);
  }
  end();
  return texts;
}

/** The texts of one interface source as [{ line, text }]: string literals, template parts, JSX text. */
export function webTexts(source, file = "source.tsx") {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest);
  const texts = [];
  const lineOf = (node) => tree.getLineAndCharacterOfPosition(node.getStart(tree)).line + 1;
  const visit = (node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (
      ts.isStringLiteral(node) ||
      ts.isNoSubstitutionTemplateLiteral(node) ||
      ts.isTemplateHead(node) ||
      ts.isTemplateMiddle(node) ||
      ts.isTemplateTail(node)
    ) {
      texts.push({ line: lineOf(node), text: node.text });
    } else if (ts.isJsxText(node) && node.text.trim()) {
      texts.push({ line: lineOf(node), text: node.text.replace(/\s+/g, " ").trim() });
    }
    node.forEachChild(visit);
  };
  visit(tree);
  return texts;
}

/** Every text of the sources, as [{ file, line, text }], the file relative to the repository. */
export function sourceTexts() {
  const cpp = listed(...cppFolders.flatMap((folder) => [`${folder}/*.cpp`, `${folder}/*.h`]));
  const web = listed(`${webFolder}/*.ts`, `${webFolder}/*.tsx`);
  const read = (file) => readFileSync(join(repository, file), "utf8");
  return [
    ...cpp.flatMap((file) => cppTexts(read(file)).map((text) => ({ file, ...text }))),
    ...web.flatMap((file) => webTexts(read(file), file).map((text) => ({ file, ...text }))),
  ];
}
