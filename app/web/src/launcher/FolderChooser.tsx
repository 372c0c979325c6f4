import {
  ChevronDown,
  Folder as FolderIcon,
  FolderOpen,
  FolderPlus,
  FolderX,
  House,
} from "lucide-react";
import { useRef, useState } from "react";
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import type { Folder, ProjectGroup } from "../backend/records";
import { ProjectEditor } from "../chats/ProjectEditor";
import type { ProjectSource } from "../chats/sections";
import { lastName, shortenHome } from "../lib/paths";
import { withoutTrailing } from "../lib/words";
import type { Computer } from "../peers/peerDecks";
import { Button } from "../ui/Button";
import { TextField } from "../ui/fields";
import { MenuForm, MenuGroup, MenuItem, PopoverMenu, useCloseMenu } from "../ui/PopoverMenu";
import { FolderBrowser } from "./FolderBrowser";

const shownRecents = 6;

interface FolderChooserProps {
  /** Empty for no folder. */
  folder: string;
  recent: Folder[];
  source?: ProjectSource;
  /** Absent for this computer's folders. */
  computer?: Computer;
  /** Whether a chat without a folder starts in the home folder. */
  startsAtHome: boolean;
  disabled: boolean;
  onFolder: (folder: string) => void;
}

const holds = (project: ProjectGroup, folder: string) =>
  project.folder === folder || Boolean(project.workspaces?.includes(folder));
const projectsOf = (source?: ProjectSource) =>
  source?.groups.filter(({ id, folder }) => id && folder) ?? [];
const homeHint = "Starts in your home folder";

export function FolderChooser(props: FolderChooserProps) {
  const { folder, recent, source, startsAtHome, disabled } = props;
  const known =
    projectsOf(source).find((project) => holds(project, folder)) ??
    recent.find(({ path }) => path === folder);
  const name = known?.name ?? (lastName(folder) || "No folder");
  return (
    <PopoverMenu
      label={`Where, ${name}`}
      width={430}
      trigger={(trigger) => (
        <Button
          variant="quiet"
          icon={FolderIcon}
          title={folder || (startsAtHome ? homeHint : name)}
          disabled={disabled}
          {...trigger}
        >
          <span className="truncate">{name}</span>
          <ChevronDown />
        </Button>
      )}
    >
      <Choices {...props} />
    </PopoverMenu>
  );
}

function Choices({ folder, recent, source, computer, startsAtHome, onFolder }: FolderChooserProps) {
  const close = useCloseMenu();
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState("");
  const [adding, setAdding] = useState(false);
  const [browsing, setBrowsing] = useState(false);
  if (adding && source) return <ProjectEditor source={source} onAdded={onFolder} />;

  const typed = query.trim();
  const matches = (name: string, path: string) =>
    [name, path, shortenHome(path)].some((text) =>
      text.toLowerCase().includes(typed.toLowerCase()),
    );
  const allProjects = projectsOf(source);
  const projects = allProjects
    .filter((project) => matches(project.name, project.folder))
    .map((project) => ({
      name: project.name,
      path: holds(project, folder) ? folder : project.folder,
    }));
  const recents = recent
    .filter(
      ({ name, path }) =>
        path !== source?.home &&
        !allProjects.some((project) => holds(project, path)) &&
        matches(name, path),
    )
    .slice(0, shownRecents);
  const typedPath = /^[/~]/.test(typed) ? typed : undefined;

  const choose = (path: string | null | undefined) => {
    if (typeof path !== "string") return field.current?.focus();
    close();
    onFolder(path.trim() && (withoutTrailing(path.trim(), "/") || "/"));
  };
  const entry = ({ name, path }: Folder) => (
    <MenuItem
      key={path}
      icon={FolderIcon}
      label={name}
      note={shortenHome(path)}
      checked={path === folder}
      staysOpen
      onSelect={() => choose(path)}
    />
  );
  const searchLabel = "Search projects and folders, or paste a path";
  const search = (
    <MenuForm onSubmit={() => choose(typedPath ?? projects[0]?.path ?? recents[0]?.path)}>
      <TextField
        ref={field}
        aria-label={searchLabel}
        placeholder={searchLabel}
        value={query}
        onChange={({ target }) => {
          setQuery(target.value);
          setBrowsing(false);
        }}
      />
    </MenuForm>
  );
  if (browsing && computer)
    return (
      <>
        {search}
        <FolderBrowser computer={computer} start={folder} onFolder={choose} />
        <MenuGroup>
          <MenuItem
            icon={FolderX}
            label="Close browser"
            staysOpen
            onSelect={() => {
              setBrowsing(false);
              field.current?.focus();
            }}
          />
        </MenuGroup>
      </>
    );
  return (
    <>
      {search}
      <MenuGroup heading="Projects">
        {projects.map(entry)}
        <MenuItem
          icon={FolderPlus}
          label="Add project…"
          disabled={!source}
          staysOpen
          onSelect={() => setAdding(true)}
        />
      </MenuGroup>
      <MenuGroup heading="No project">
        <MenuItem
          icon={House}
          label="No folder"
          note={startsAtHome && homeHint}
          checked={folder === ""}
          onSelect={() => onFolder("")}
        />
        {typedPath && !allProjects.some((project) => project.folder === typedPath) && (
          <MenuItem
            icon={FolderIcon}
            label={`Use ${typedPath}`}
            staysOpen
            onSelect={() => choose(typedPath)}
          />
        )}
        {recents.map(entry)}
        <MenuItem
          icon={FolderOpen}
          label="Choose a folder…"
          staysOpen
          onSelect={async () =>
            computer
              ? setBrowsing(true)
              : choose(await bridge.pickFolder(folder || null).catch(ignore))
          }
        />
      </MenuGroup>
    </>
  );
}
