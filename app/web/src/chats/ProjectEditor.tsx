/** The contents of the menus that add, rename and remove a project. */
import { FolderOpen, Pencil, Trash2 } from "lucide-react";
import { useState } from "react";
import { bridge } from "../backend/bridge";
import type { ProjectGroup } from "../backend/records";
import { FolderBrowser } from "../launcher/FolderBrowser";
import { useAction } from "../lib/hooks";
import { lastName, shortenHome } from "../lib/paths";
import { dotted } from "../lib/words";
import { Button, Buttons } from "../ui/Button";
import { Labelled, TextField } from "../ui/fields";
import { ErrorLine } from "../ui/notes";
import { MenuForm, MenuGroup, MenuItem, useCloseMenu } from "../ui/PopoverMenu";
import { editProject } from "./projectFeed";
import type { ProjectSource } from "./sections";
import styles from "./sidebar.module.css";

interface ProjectEditorProps {
  source: ProjectSource;
  initialFolder?: string;
  /** The project to rename, in place of adding one. */
  renaming?: ProjectGroup;
  onAdded?: (folder: string) => void;
}

export function ProjectEditor({ source, initialFolder, renaming, onAdded }: ProjectEditorProps) {
  const close = useCloseMenu();
  const [folder, setFolder] = useState(renaming?.folder ?? initialFolder);
  const [typedName, setTypedName] = useState(renaming?.name);
  const { busy, error, run } = useAction();
  if (folder === undefined) return <FolderOffers source={source} onChoose={setFolder} />;

  const shownName = typedName ?? lastName(folder);
  const name = shownName.trim();
  const submit = () =>
    name &&
    run(async () => {
      await editProject(
        source.computer,
        renaming ? { action: "rename", id: renaming.id, name } : { action: "add", folder, name },
      );
      close();
      onAdded?.(folder);
    });
  return (
    <MenuForm onSubmit={submit}>
      <strong>{renaming ? "Rename project" : "Add project"}</strong>
      <div className={styles.chosenFolder}>
        <code className="truncate" title={folder}>
          {shortenHome(folder)}
        </code>
        {!renaming && (
          <Button
            size="small"
            variant="quiet"
            onClick={() => {
              setFolder(undefined);
              setTypedName(undefined);
            }}
          >
            Change
          </Button>
        )}
      </div>
      <Labelled label="Name">
        <TextField
          autoFocus
          value={shownName}
          onChange={({ target }) => setTypedName(target.value)}
        />
      </Labelled>
      <ErrorLine>{error}</ErrorLine>
      <Buttons align="end">
        <Button variant="quiet" onClick={close}>
          Cancel
        </Button>
        <Button type="submit" variant="primary" disabled={!name || busy}>
          {renaming ? "Rename" : "Add project"}
        </Button>
      </Buttons>
    </MenuForm>
  );
}

function FolderOffers({
  source: { suggestions, computer },
  onChoose,
}: {
  source: ProjectSource;
  onChoose: (folder: string) => void;
}) {
  const { error, run } = useAction();
  const [browsing, setBrowsing] = useState(false);
  if (browsing && computer)
    return <FolderBrowser computer={computer} start="" onFolder={onChoose} />;

  const browse = () =>
    run(async () => {
      if (computer) return setBrowsing(true);
      const folder = await bridge.pickFolder();
      if (folder) onChoose(folder);
    });
  const nameOf = (folder: string) =>
    lastName(
      folder,
      suggestions.some(
        (other) => other.folder !== folder && lastName(other.folder) === lastName(folder),
      )
        ? 2
        : 1,
    );
  return (
    <>
      <MenuGroup>
        <MenuItem
          icon={FolderOpen}
          label="Choose a folder…"
          autoFocus
          staysOpen
          onSelect={browse}
        />
        <ErrorLine className={styles.problem}>{error}</ErrorLine>
      </MenuGroup>
      {suggestions.length > 0 && (
        <MenuGroup heading="Suggested: folders you often chat in">
          {suggestions.map(({ folder, count }) => (
            <MenuItem
              key={folder}
              label={nameOf(folder)}
              note={dotted(shortenHome(folder), `${count} chats`)}
              aside={<span className={styles.add}>Add</span>}
              staysOpen
              onSelect={() => onChoose(folder)}
            />
          ))}
        </MenuGroup>
      )}
    </>
  );
}

export function ProjectOptions({ source, group }: { source: ProjectSource; group: ProjectGroup }) {
  const close = useCloseMenu();
  const [renaming, setRenaming] = useState(false);
  const { error, run } = useAction();
  if (renaming) return <ProjectEditor source={source} renaming={group} />;
  return (
    <MenuGroup>
      <MenuItem icon={Pencil} label="Rename" staysOpen onSelect={() => setRenaming(true)} />
      <MenuItem
        icon={Trash2}
        label="Remove project"
        staysOpen
        onSelect={() =>
          run(() => editProject(source.computer, { action: "remove", id: group.id }).then(close))
        }
      />
      <ErrorLine className={styles.problem}>{error}</ErrorLine>
    </MenuGroup>
  );
}
