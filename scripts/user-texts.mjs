// The texts of the sources, as a user may read them: the string literals of the C++ sources, with
// adjacent literals joined as the compiler joins them, the string literals, template texts and
// JSX texts of the interface, the quoted strings of the installer, the documents that a user
// reads, and what the package shows: its desktop entry, its service's descriptions, and its summary
// and description. Comments and code are left out.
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

/**
 * The text of a C++ literal's body, its escapes read as the compiler reads them: \x and octal ones
 * give bytes, which the text's UTF-8 joins into characters, and a backslash at a line's end joins
 * the lines.
 */
function unescapeCpp(body) {
  const bytes = [];
  const encoder = new TextEncoder();
  const add = (text) => bytes.push(...encoder.encode(text));
  let done = 0;
  for (const escape of body.matchAll(
    /\\(u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|x[0-9a-fA-F]+|[0-7]{1,3}|\n|.)/gs,
  )) {
    add(body.slice(done, escape.index));
    done = escape.index + escape[0].length;
    const e = escape[1];
    if (e[0] === "u" || e[0] === "U") {
      const code = parseInt(e.slice(1), 16);
      add(code <= 0x10ffff ? String.fromCodePoint(code) : "\ufffd");
    } else if (e[0] === "x") bytes.push(parseInt(e.slice(1), 16) & 0xff);
    else if (/[0-7]/.test(e[0])) bytes.push(parseInt(e, 8) & 0xff);
    else if (e !== "\n") add({ n: "\n", t: "\t", r: "\r" }[e] ?? e);
  }
  add(body.slice(done));
  return new TextDecoder().decode(new Uint8Array(bytes));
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

/** The character references that the interface's texts use, as React shows them. */
const namedReferences = {
  amp: "&",
  apos: "'",
  gt: ">",
  hellip: "…",
  ldquo: "“",
  lsquo: "‘",
  lt: "<",
  mdash: "—",
  nbsp: "\u00a0",
  ndash: "–",
  quot: '"',
  rdquo: "”",
  rsquo: "’",
};

/** JSX text and JSX attributes' strings as React shows them: with their character references read. */
function withReferences(text) {
  return text.replace(/&(#[xX][0-9a-fA-F]+|#[0-9]+|[a-zA-Z]+);/g, (whole, name) => {
    if (name[0] !== "#") return namedReferences[name] ?? whole;
    const code = /x/i.test(name[1]) ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
    return code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

const isLiteral = (node) => ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node);

/**
 * What an element shows as runs of text: its own text, the strings of its `{"…"}` and what the
 * elements inside it show, joined as they are read. Any other expression ends a run.
 */
function elementRuns(node) {
  const runs = [""];
  const add = (text) => (runs[runs.length - 1] += text);
  for (const child of node.children) {
    if (ts.isJsxText(child)) add(withReferences(child.text).replace(/\s+/g, " "));
    else if (ts.isJsxExpression(child) && child.expression && isLiteral(child.expression))
      add(child.expression.text);
    else if (ts.isJsxElement(child) || ts.isJsxFragment(child)) {
      const [first, ...others] = elementRuns(child);
      add(first);
      runs.push(...others);
    } else if (!ts.isJsxExpression(child) || child.expression) runs.push("");
  }
  return runs;
}

/** The strings that `+` joins into one, where two or more of them stand side by side. */
function joinedRuns(node) {
  const operands = [];
  const flatten = (part) => {
    if (ts.isBinaryExpression(part) && part.operatorToken.kind === ts.SyntaxKind.PlusToken) {
      flatten(part.left);
      flatten(part.right);
    } else operands.push(part);
  };
  flatten(node);
  const runs = [];
  let run = [];
  for (const operand of [...operands, undefined]) {
    if (operand && isLiteral(operand)) run.push(operand.text);
    else {
      if (run.length > 1) runs.push(run.join(""));
      run = [];
    }
  }
  return runs;
}

/**
 * The texts of one interface source as [{ line, text }]: string literals, template parts, JSX text,
 * and what an element or a `+` of strings shows as one run of text.
 */
export function webTexts(source, file = "source.tsx") {
  const tree = ts.createSourceFile(file, source, ts.ScriptTarget.Latest, true);
  const texts = [];
  const lineOf = (node) => tree.getLineAndCharacterOfPosition(node.getStart(tree)).line + 1;
  const push = (node, text) => texts.push({ line: lineOf(node), text });
  const visit = (node) => {
    if (ts.isImportDeclaration(node) || ts.isExportDeclaration(node)) return;
    if (ts.isStringLiteral(node) && ts.isJsxAttribute(node.parent)) {
      push(node, withReferences(node.text));
    } else if (
      ts.isStringLiteral(node) ||
      ts.isNoSubstitutionTemplateLiteral(node) ||
      ts.isTemplateHead(node) ||
      ts.isTemplateMiddle(node) ||
      ts.isTemplateTail(node)
    ) {
      push(node, node.text);
    } else if (ts.isJsxText(node) && node.text.trim()) {
      push(node, withReferences(node.text).replace(/\s+/g, " ").trim());
    } else if (ts.isJsxElement(node) || ts.isJsxFragment(node)) {
      // A run of one piece is a text of its own already.
      const pieces = node.children.filter((child) => !ts.isJsxText(child) || child.text.trim());
      if (pieces.length > 1)
        for (const run of elementRuns(node)) if (run.trim()) push(node, run.trim());
    } else if (
      ts.isBinaryExpression(node) &&
      node.operatorToken.kind === ts.SyntaxKind.PlusToken &&
      !(
        ts.isBinaryExpression(node.parent) &&
        node.parent.operatorToken.kind === ts.SyntaxKind.PlusToken
      )
    ) {
      for (const run of joinedRuns(node)) push(node, run);
    }
    node.forEachChild(visit);
  };
  visit(tree);
  return texts;
}

/**
 * The quoted strings of a shell script as [{ line, text }]: the installer's sentences, which the
 * window shows when it stops. Comment lines are left out.
 */
export function shellTexts(source) {
  return source.split("\n").flatMap((code, index) =>
    code.trimStart().startsWith("#")
      ? []
      : [...code.matchAll(/'([^']*)'|"((?:[^"\\]|\\.)*)"/g)].map((quoted) => ({
          line: index + 1,
          text: quoted[1] ?? quoted[2],
        })),
  );
}

/** The documents that a user reads, the README first; those for developers are not among them. */
const documents = ["README.md", "docs/preview-frames.md"];

/**
 * The paragraphs, list items, headings and table rows of a Markdown document, each with the line
 * that it begins on, its lines joined as a reader sees them. Code blocks are left out.
 */
export function documentTexts(source) {
  const texts = [];
  let inCode = false;
  source.split("\n").forEach((code, index) => {
    const line = code.trim();
    if (line.startsWith("```")) inCode = !inCode;
    if (inCode || line.startsWith("```") || !line) return;
    const last = texts.at(-1);
    const begins = /^([-*+#|>]|\d+\.)/.test(line) || !last || last.end !== index;
    if (begins) texts.push({ line: index + 1, text: line, end: index + 1 });
    else Object.assign(last, { text: `${last.text} ${line}`, end: index + 1 });
  });
  return texts.map(({ line, text }) => ({ line, text }));
}

/**
 * The values of a desktop entry or a systemd unit that a user reads, as [{ line, text }]: the name,
 * comment and keywords that the menus show, and the description that the service manager shows.
 */
export function entryTexts(source) {
  return source.split("\n").flatMap((code, index) => {
    const entry = /^(Name|GenericName|Comment|Keywords|Description)(\[[^\]]*\])?=(.*)$/.exec(code);
    return entry ? [{ line: index + 1, text: entry[3] }] : [];
  });
}

/**
 * The quoted arguments of a CMake file as [{ line, text }], each with the line that it begins on:
 * the package's summary and description, which the package manager shows. Comments are left out.
 */
export function cmakeTexts(source) {
  const texts = [];
  let line = 1;
  for (let i = 0; i < source.length; i++) {
    const c = source[i];
    if (c === "\n") line++;
    else if (c === "#") {
      const stop = source.indexOf("\n", i);
      i = (stop < 0 ? source.length : stop) - 1;
    } else if (c === '"') {
      const at = line;
      let text = "";
      for (i++; i < source.length && source[i] !== '"'; i++) {
        if (source[i] === "\n") line++;
        if (source[i] === "\\" && i + 1 < source.length) {
          const e = source[++i];
          text += { n: "\n", t: "\t", r: "\r" }[e] ?? e;
        } else text += source[i];
      }
      texts.push({ line: at, text: text.replace(/\s+/g, " ") });
    }
  }
  return texts;
}

/** What the package installs for a user to read, and where its summary and description lie. */
const packageEntries = ["packaging/*.desktop.in", "packaging/systemd/*.in"];
const packageDescription = "packaging/CMakeLists.txt";

/** Every text of the sources, as [{ file, line, text }], the file relative to the repository. */
export function sourceTexts() {
  const cpp = listed(...cppFolders.flatMap((folder) => [`${folder}/*.cpp`, `${folder}/*.h`]));
  const web = listed(`${webFolder}/*.ts`, `${webFolder}/*.tsx`);
  const shell = listed(...cppFolders.map((folder) => `${folder}/*.sh`));
  const read = (file) => readFileSync(join(repository, file), "utf8");
  return [
    ...shell.flatMap((file) => shellTexts(read(file)).map((text) => ({ file, ...text }))),
    ...cpp.flatMap((file) => cppTexts(read(file)).map((text) => ({ file, ...text }))),
    ...web.flatMap((file) => webTexts(read(file), file).map((text) => ({ file, ...text }))),
    ...documents.flatMap((file) => documentTexts(read(file)).map((text) => ({ file, ...text }))),
    ...listed(...packageEntries).flatMap((file) =>
      entryTexts(read(file)).map((text) => ({ file, ...text })),
    ),
    ...cmakeTexts(read(packageDescription)).map((text) => ({ file: packageDescription, ...text })),
  ];
}
