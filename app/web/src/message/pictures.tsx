/** Pictures that agents and users attach: thumbnails, a card's strip of them, and the viewer. */
import { ChevronLeft, ChevronRight, ExternalLink, X } from "lucide-react";
import { type MouseEvent, type ReactNode, useEffect, useState } from "react";
import { bridge } from "../backend/bridge";
import { ignore } from "../backend/errors";
import type { Card, FileRef } from "../backend/records";
import { closePictures, stepPicture, ViewStore } from "../frame/viewStore";
import { cycleFocus, swallow } from "../lib/dom";
import { useAction, useWindowEvent } from "../lib/hooks";
import { Button, IconButton } from "../ui/Button";
import { ErrorLine, Hint } from "../ui/notes";
import { useFocusReturn, useOverlay } from "../ui/overlays";
import styles from "./pictures.module.css";

const stripTiles = 3;
const viewerId = "picture-viewer";

export function picturesOf(card: Card): FileRef[] {
  return (
    card.files?.filter(
      (file) => file.kind === "image" && !file.gone && file.deliverable !== false,
    ) ?? []
  );
}

interface PictureProps {
  source: File | FileRef;
  /** Fetches the bytes of a picture that is not already in memory. */
  fetch: (fileId: string, version: string) => Promise<Blob>;
  /** Shown when the picture cannot be. */
  fallback: ReactNode;
}

function Picture({ source, fetch, fallback }: PictureProps) {
  const [url, setUrl] = useState<string>();
  const [failed, setFailed] = useState(false);
  const identity = source instanceof File ? source : `${source.id} ${source.version}`;
  useEffect(() => {
    let gone = false;
    const made = (
      source instanceof File ? Promise.resolve(source) : fetch(source.id, source.version)
    ).then(URL.createObjectURL);
    made.then(
      (address) => gone || setUrl(address),
      () => gone || setFailed(true),
    );
    return () => {
      gone = true;
      made.then(URL.revokeObjectURL, ignore);
    };
  }, [identity, fetch]);
  if (failed) return fallback;
  return (
    url && (
      <img
        className={styles.picture}
        src={url}
        alt=""
        draggable={false}
        onError={() => setFailed(true)}
      />
    )
  );
}

/** Fills its tile with a picture, or with the file's name when there is none to show. */
export function Thumbnail({ source }: { source: File | FileRef }) {
  const name = <span className={styles.name}>{source.name}</span>;
  if (source instanceof File && !source.type.startsWith("image/")) return name;
  return <Picture source={source} fetch={bridge.replyThumbnail} fallback={name} />;
}

export function AttachmentStrip({
  pictures,
  disabled,
  onOpen,
}: {
  pictures: FileRef[];
  disabled: boolean;
  onOpen: (picture: FileRef) => void;
}) {
  if (pictures.length === 0) return null;
  const beyond = pictures.length - stripTiles;
  return (
    <div className={styles.strip}>
      {pictures.slice(0, stripTiles).map((picture, at) => {
        const standsForMore = beyond > 0 && at === stripTiles - 1;
        const label = `Open ${picture.name}${standsForMore ? ` and ${beyond} more` : ""}`;
        return (
          <button
            key={`${picture.id} ${picture.version}`}
            type="button"
            className={styles.tile}
            aria-label={label}
            title={label}
            disabled={disabled}
            onClick={() => onOpen(picture)}
          >
            <Thumbnail source={picture} />
            {standsForMore && <span className={styles.more}>+{beyond + 1}</span>}
          </button>
        );
      })}
    </div>
  );
}

export function PictureViewer() {
  const pictures = ViewStore((state) => state.pictures);
  return pictures && <Viewer {...pictures} />;
}

function Viewer({ files, at }: { files: FileRef[]; at: number }) {
  const picture = files[at]!;
  const several = files.length > 1;
  const opening = useAction(() => "Couldn’t open it");
  useFocusReturn();
  useOverlay(closePictures);
  useWindowEvent(
    "keydown",
    (event) => {
      event.stopPropagation();
      if (event.key === "ArrowLeft") stepPicture(-1);
      if (event.key === "ArrowRight") stepPicture(1);
      if (event.key !== "Tab") return;
      swallow(event);
      cycleFocus(document.getElementById(viewerId)!, "Tab", event.shiftKey);
    },
    { capture: true },
  );

  const closeOnEmpty = (event: MouseEvent) =>
    event.target === event.currentTarget && closePictures();
  return (
    <div id={viewerId} className={styles.viewer} role="dialog" aria-modal aria-label={picture.name}>
      <header data-drag-region>
        <span className="truncate">{picture.name}</span>
        <Hint className={styles.position}>{several && `${at + 1} of ${files.length}`}</Hint>
        <ErrorLine>{opening.error}</ErrorLine>
        <Button
          variant="quiet"
          icon={ExternalLink}
          onClick={() => opening.run(() => bridge.openReplyImage(picture.id, picture.version))}
        >
          Open in image app
        </Button>
        <IconButton icon={X} label="Close" autoFocus onClick={closePictures} />
      </header>
      <div className={styles.stage} onClick={closeOnEmpty}>
        {several && (
          <IconButton
            icon={ChevronLeft}
            size="large"
            label="Previous picture"
            disabled={at === 0}
            onClick={() => stepPicture(-1)}
          />
        )}
        <div className={styles.frame} onClick={closeOnEmpty}>
          <Picture
            key={at}
            source={picture}
            fetch={bridge.replyImage}
            fallback={
              <Hint role="alert">This picture can’t be shown. It may have moved or changed.</Hint>
            }
          />
        </div>
        {several && (
          <IconButton
            icon={ChevronRight}
            size="large"
            label="Next picture"
            disabled={at === files.length - 1}
            onClick={() => stepPicture(1)}
          />
        )}
      </div>
    </div>
  );
}
