import { beforeEach } from "vitest";
import { beginTest, checkLeftovers } from "./leftovers";

// Registered first, so that it runs after every clean-up that the test registers.
beforeEach(({ onTestFinished }) => {
  beginTest();
  onTestFinished(checkLeftovers);
});
