/** Opening what a card links to. Where the desktop cannot, the toast says why. */
import { bridge } from "../../backend/bridge";
import { errorText } from "../../backend/errors";
import { showNotice } from "../../frame/appStore";

const sayWhy = (opening: Promise<unknown>) =>
  opening.then(
    () => undefined,
    (error: unknown) => showNotice(errorText(error)),
  );

/** One of the card's links or chips, by its id. */
export const openCardLink = (cardId: string, linkId: string) =>
  sayWhy(bridge.openLink(cardId, linkId));

/** A web address that the card's text shows as a link. */
export const openCardUrl = (cardId: string, url: string) => sayWhy(bridge.openCardUrl(cardId, url));
