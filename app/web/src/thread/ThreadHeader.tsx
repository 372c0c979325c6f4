import { ArrowUpRight, ChevronDown, Pin, Square } from "lucide-react";
import type { Link, SessionSummary } from "../backend/records";
import { chatFolder, chatTitle, projectLabel } from "../chats/rows";
import { ScreenHeader } from "../chats/SidebarLayout";
import { agentLinkCaveat } from "../deck/card/CardHeader";
import { shortenHome } from "../lib/paths";
import { dotted } from "../lib/words";
import { PeerDecks } from "../peers/peerDecks";
import { Button, type ButtonProps, IconButton } from "../ui/Button";
import { AgentMark, agentMeta } from "../ui/marks";
import { MenuGroup, MenuItem, PopoverMenu } from "../ui/PopoverMenu";
import styles from "./thread.module.css";

interface ThreadHeaderProps {
  row: SessionSummary;
  links: Link[];
  onOpenLink: (link: Link) => void;
  /** Absent while the chat is known only from memory. */
  onPin?: () => void;
  /** Absent when there is nothing to stop. */
  stop?: { disabled: boolean; run: () => void };
}

export function StopButton(props: ButtonProps) {
  return (
    <Button className={styles.stop} icon={Square} {...props}>
      Stop
    </Button>
  );
}

export function ThreadHeader({ row, links, onOpenLink, onPin, stop }: ThreadHeaderProps) {
  const localName = PeerDecks(({ peers, localName }) => peers.length > 0 && localName);
  const title = chatTitle(row);
  const folder = shortenHome(chatFolder(row));
  const facts = dotted(
    agentMeta(row.agent).name,
    row.startedBy && `Started by ${agentMeta(row.startedBy).name}`,
    folder,
  );
  const runsElsewhere = !row.project.trim() && folder && folder !== "~";
  return (
    <ScreenHeader>
      <PopoverMenu
        label="Chat details and links"
        width={400}
        trigger={(props) => (
          <button type="button" className={styles.name} title={facts} {...props}>
            <AgentMark agent={row.agent} size={28} />
            <span>
              <h1 className="truncate">{title}</h1>
              <small className="truncate">
                {dotted(projectLabel(row), runsElsewhere ? `runs in ${folder}` : localName)}
              </small>
            </span>
            <ChevronDown />
          </button>
        )}
      >
        <MenuGroup>
          <div className={`${styles.facts} select-text`}>
            {title}
            <small>{facts}</small>
          </div>
        </MenuGroup>
        {links.length > 0 && (
          <MenuGroup>
            {links.map((link) => (
              <MenuItem
                key={link.id}
                icon={ArrowUpRight}
                label={link.label}
                title={agentLinkCaveat(link)}
                onSelect={() => onOpenLink(link)}
              />
            ))}
          </MenuGroup>
        )}
      </PopoverMenu>
      {stop && <StopButton disabled={stop.disabled} onClick={stop.run} />}
      <IconButton
        icon={Pin}
        label={row.pinned ? "Unpin chat" : "Pin chat"}
        aria-pressed={Boolean(row.pinned)}
        disabled={!onPin}
        onClick={onPin}
      />
    </ScreenHeader>
  );
}
