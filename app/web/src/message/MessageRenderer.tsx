import {
  type CSSProperties,
  memo,
  type PointerEvent,
  type ReactNode,
  useRef,
  useState,
} from "react";
import { cx } from "../lib/dom";
import { useResize } from "../lib/hooks";
import { TextButton } from "../ui/Button";
import { type Block, parseBlocks } from "./blocks";
import { type Inline, parseInline, plainText } from "./inline";
import { isMisleading, isSafeWebAddress, shownTarget } from "./links";
import styles from "./MessageRenderer.module.css";

type OpenUrl = ((url: string) => void) | undefined;

const foldedCodeLines = 14;
const tableFadePx = 28;

/** Draws an agent's text, never as HTML. Web addresses open through `onOpenUrl` or not at all. */
export const MessageRenderer = memo(function MessageRenderer({
  text,
  onOpenUrl,
}: {
  text: string;
  onOpenUrl?: OpenUrl;
}) {
  return (
    <div className={cx(styles.message, "select-text")} data-agent-text>
      {parseBlocks(text).map((block, at) => drawBlock(block, at, onOpenUrl))}
    </div>
  );
});

function drawBlock(block: Block, key: number, openUrl: OpenUrl): ReactNode {
  const draw = (text: string) => drawInline(parseInline(text), openUrl);
  switch (block.kind) {
    case "p":
      return <p key={key}>{draw(block.text)}</p>;
    case "h":
      return (
        <p key={key} className={styles.heading}>
          {draw(block.text)}
        </p>
      );
    case "ul":
      return (
        <ul key={key}>
          {block.items.map((item, at) => (
            <li key={at}>{draw(item)}</li>
          ))}
        </ul>
      );
    case "ol":
      return (
        <ol key={key}>
          {block.items.map((item, at) => (
            <li key={at} value={block.numbers[at]}>
              {draw(item)}
            </li>
          ))}
        </ol>
      );
    case "code":
      return <CodeBlock key={key} language={block.lang} text={block.text} />;
    case "table":
      return (
        <ScrollableTable key={key}>
          {block.rows.map((cells, row) => {
            const Cell = row === 0 ? "th" : "td";
            return (
              <tr key={row}>
                {cells.map((cell, at) => (
                  <Cell key={at}>{draw(cell)}</Cell>
                ))}
              </tr>
            );
          })}
        </ScrollableTable>
      );
  }
}

function drawAddress(url: string, label: ReactNode, key: number, openUrl: OpenUrl): ReactNode {
  if (!openUrl || !isSafeWebAddress(url))
    return (
      <span key={key} className={styles.address} title={url}>
        {label}
      </span>
    );
  return (
    <TextButton key={key} title={url} onClick={() => openUrl(url)}>
      {label}
    </TextButton>
  );
}

function drawLink(
  { href, web, children }: Extract<Inline, { kind: "link" }>,
  key: number,
  openUrl: OpenUrl,
): ReactNode {
  const label = drawInline(children, undefined);
  if (!web)
    return (
      <span key={key} title={shownTarget(href)}>
        {label}
      </span>
    );
  const showsTarget =
    openUrl && isSafeWebAddress(href) && isMisleading(plainText(children), href, codeIn(children));
  return showsTarget ? (
    <span key={key}>
      {label} {drawAddress(href, href, 0, openUrl)}
    </span>
  ) : (
    drawAddress(href, label, key, openUrl)
  );
}

/** The texts that inline nodes write as code. */
const codeIn = (nodes: Inline[]): string[] =>
  nodes.flatMap((node) =>
    node.kind === "code" ? [node.text] : "children" in node ? codeIn(node.children) : [],
  );

function drawInline(nodes: Inline[], openUrl: OpenUrl): ReactNode[] {
  return nodes.map((node, key) => {
    switch (node.kind) {
      case "text":
        return node.text;
      case "code":
        return (
          <code key={key} className={styles.code}>
            {node.text}
          </code>
        );
      case "bold":
        return <strong key={key}>{drawInline(node.children, openUrl)}</strong>;
      case "italic":
        return <em key={key}>{drawInline(node.children, openUrl)}</em>;
      case "url":
        return drawAddress(node.text, node.text, key, openUrl);
      case "link":
        return drawLink(node, key, openUrl);
    }
  });
}

/** A plain sentence in which only back-quoted code and file paths stand out. */
export function MarkedText({ text }: { text: string }) {
  const pieces = text.split(
    /(`[^`\n]+`|(?<=^|[\s(“"])(?:(?:\/|\.\/|~\/)[^\s,;)”"]*[^\s.,;:)”"]|[\w./-]+\.(?:jsonl?|toml|plist|desktop|md)\b))/,
  );
  return pieces.map((piece, at) =>
    at % 2 === 0 ? (
      piece
    ) : (
      <code key={at} className={styles.code}>
        {piece.replaceAll("`", "")}
      </code>
    ),
  );
}

function CodeBlock({ language, text }: { language: string; text: string }) {
  const [unfolded, setUnfolded] = useState(false);
  const lineCount = text.split("\n").length;
  const isLong = lineCount > foldedCodeLines;
  return (
    <div className={styles.codeBlock} data-no-drag>
      <pre
        className={cx(isLong && !unfolded && styles.folded)}
        role="group"
        aria-label={language ? `${language} code` : "Code"}
        tabIndex={0}
      >
        {text}
      </pre>
      {isLong && (
        <FoldButton unfolded={unfolded} onToggle={setUnfolded}>
          {unfolded ? "Show less" : `Show all ${lineCount} lines`}
        </FoldButton>
      )}
    </div>
  );
}

/** The strip under a block of lines that shows the rest of them. */
export function FoldButton({
  unfolded,
  onToggle,
  children,
}: {
  unfolded: boolean;
  onToggle: (unfolded: boolean) => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      className={styles.fold}
      aria-expanded={unfolded}
      onClick={() => onToggle(!unfolded)}
    >
      {children}
    </button>
  );
}

function ScrollableTable({ children }: { children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const [more, setMore] = useState({ left: false, right: false });
  const measure = () => {
    const { scrollLeft, scrollWidth, clientWidth } = box.current!;
    setMore({ left: scrollLeft > 0, right: scrollLeft + clientWidth < scrollWidth - 1 });
  };
  useResize(box, measure);

  const grab = (event: PointerEvent<HTMLElement>) => {
    const grabs = event.pointerType === "mouse" && event.button === 0 && (more.left || more.right);
    if (!grabs || (event.target as Element).closest("button")) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
  };
  const drag = ({ currentTarget, pointerId, movementX }: PointerEvent<HTMLElement>) => {
    if (currentTarget.hasPointerCapture(pointerId)) currentTarget.scrollLeft -= movementX;
  };
  const fades = {
    "--fade-left": `${more.left ? tableFadePx : 0}px`,
    "--fade-right": `${more.right ? tableFadePx : 0}px`,
  } as CSSProperties;
  return (
    <div
      ref={box}
      className={styles.table}
      style={fades}
      data-no-drag
      onScroll={measure}
      onPointerDown={grab}
      onPointerMove={drag}
    >
      <table>
        <tbody>{children}</tbody>
      </table>
    </div>
  );
}
