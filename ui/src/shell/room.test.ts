import { afterEach, describe, expect, it } from "vitest";
import { drawerOpen, setDrawerOpen } from "../api/prefs";
import { CONVERSATION_MIN, drawerShown, givesWay, reportRoom, roomLeft, toggleDrawer } from "./room";

describe("room for the conversation", () => {
  it("counts what the side panels gave up against the conversation's spare width", () => {
    expect(roomLeft(CONVERSATION_MIN + 40, [])).toBe(40);
    // A board that asked for 460 and got 426 leaves the column short even at its minimum.
    expect(roomLeft(CONVERSATION_MIN, [{ wanted: 460, actual: 426 }])).toBe(-34);
    expect(
      roomLeft(600, [
        { wanted: 220, actual: 220 },
        { wanted: 460, actual: 400 },
      ]),
    ).toBe(60);
  });

  it.each([
    // room measured, drawer on screen, width a panel gives back beside the drawer, gives way
    [-1, true, 0, true],
    [0, true, 0, false],
    [283, false, 0, true],
    [284, false, 0, false],
    // The map that steps aside beside an open board when the drawer comes back.
    [16, false, 270, false],
  ])("room %i with the drawer on screen %s (freed %i): gives way %s", (room, shown, freed, yields) => {
    expect(givesWay(room, shown, freed)).toBe(yields);
  });
});

describe("the drawer in a small window", () => {
  afterEach(() => {
    reportRoom(null);
    setDrawerOpen(true);
  });

  it("gives way while a session lacks room and comes back with the room, the preference untouched", () => {
    setDrawerOpen(true);
    reportRoom(-120);
    expect([drawerShown(), drawerOpen()]).toEqual([false, true]);
    // Hidden, it needs its own width to spare before it comes back.
    reportRoom(200);
    expect(drawerShown()).toBe(false);
    reportRoom(300);
    expect(drawerShown()).toBe(true);
    reportRoom(-1);
    reportRoom(null); // leaving the session
    expect(drawerShown()).toBe(true);
  });

  it("keeps the learner's choice: opened while it gave way it stays, closed it stays closed", () => {
    setDrawerOpen(true);
    reportRoom(-50);
    toggleDrawer(); // Ctrl+B while it has given way: the learner wants it
    expect(drawerShown()).toBe(true);
    reportRoom(40); // measured while it slides open
    reportRoom(-50); // measured with the drawer on screen
    expect(drawerShown()).toBe(true);
    toggleDrawer();
    expect([drawerShown(), drawerOpen()]).toEqual([false, false]);
    reportRoom(1000); // the window grew: a drawer the learner closed stays closed
    expect(drawerShown()).toBe(false);
  });
});
