import { ChevronRight, CornerLeftUp, Folder } from "lucide-react";
import { useState } from "react";
import { useLoaded } from "../lib/hooks";
import { computerRpc } from "../peers/commands";
import type { Computer } from "../peers/peerDecks";
import { Progress } from "../remote/pieces";
import { Button, Buttons } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { MenuForm, MenuGroup, MenuItem } from "../ui/PopoverMenu";

interface FolderBrowserProps {
  computer: Computer;
  /** Empty for the home folder. */
  start: string;
  onFolder: (folder: string) => void;
}

/** Walks another computer's folders inside a menu, where a dialog of this desktop cannot look. */
export function FolderBrowser({ computer, start, onFolder }: FolderBrowserProps) {
  const [path, setPath] = useState(start);
  const { data, error, loading, reload } = useLoaded(
    () => computerRpc(computer, { method: "list_folders", path: path || undefined }),
    [path],
  );
  const listing = loading || error ? undefined : data?.listing;
  return (
    <>
      <MenuForm onSubmit={() => (listing ? onFolder(listing.path) : void reload())}>
        {loading && <Progress>Loading folders…</Progress>}
        {listing && <code className="select-text">{listing.path}</code>}
        {!loading && <ErrorLine>{error}</ErrorLine>}
        {!loading && (
          <Buttons>
            <Button type="submit" variant="primary" autoFocus>
              {listing ? "Use this folder" : "Retry"}
            </Button>
            {listing?.parent && (
              <Button icon={CornerLeftUp} onClick={() => setPath(listing.parent!)}>
                Up a folder
              </Button>
            )}
            {!listing && path && <Button onClick={() => setPath("")}>Home</Button>}
          </Buttons>
        )}
        {listing?.truncated && <Hint>Some folders are hidden. Enter a full path above.</Hint>}
      </MenuForm>
      {listing && listing.folders.length > 0 && (
        <MenuGroup>
          {listing.folders.map((folder) => (
            <MenuItem
              key={folder.path}
              icon={Folder}
              label={folder.name}
              aside={<ChevronRight />}
              staysOpen
              onSelect={() => setPath(folder.path)}
            />
          ))}
        </MenuGroup>
      )}
    </>
  );
}
