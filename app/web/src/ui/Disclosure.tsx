import { ChevronRight } from "lucide-react";
import styles from "./Disclosure.module.css";

/** The arrow of something that unfolds. It turns when its button or `details` is open. */
export function DisclosureArrow() {
  return <ChevronRight className={styles.arrow} />;
}
